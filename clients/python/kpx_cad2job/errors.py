"""The errors that stop a conversion before anything is written."""


class JobError(Exception):
    """Bad input or a job the server would not take: said to the user, and
    nothing is written."""


class Unconvertible(Exception):
    """An entity that cannot become points (its reason); the walker names it
    with its handle and layer."""
