"""kpx-cad2job: DXF drawings into jobs the projection server reads."""
from .cli import Options, convert, main
from .errors import JobError

__all__ = ["JobError", "Options", "convert", "main"]
