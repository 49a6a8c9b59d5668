"""The link checker's cases: anchors as GitHub names headings, and which
links it holds to account (python3 -m unittest check_doc_links_test, from
scripts/)."""
import os
import tempfile
import unittest

import check_doc_links as check


class SlugTest(unittest.TestCase):
    def test_headings_are_named_as_github_names_them(self):
        cases = [
            ("The operator's station", "the-operators-station"),
            ("`GET_LASER_VERSION`", "get_laser_version"),
            ("Laser, built-in patterns and display modes", "laser-built-in-patterns-and-display-modes"),
            ("Drift — and the rest", "drift--and-the-rest"),
            ("From CAD to the tool (DXF)", "from-cad-to-the-tool-dxf"),
            ("kpx-headsim, the simulated head", "kpx-headsim-the-simulated-head"),
            ("Über [the link](x.md)", "über-the-link"),
        ]
        for heading, slug in cases:
            self.assertEqual(check.github_slug(heading), slug, heading)


class LinkTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def test_broken_files_and_anchors_are_found_and_the_rest_left_alone(self):
        self.write("sub/b.md", "# B\n\n## Part\n\n## Part\n\n```\n## Not a heading\n```\n"
                   '<a name="kept"></a>\n')
        self.write("sub/pic.png", "")
        a = self.write("a.md", "\n".join([
            "# A",                                           # 1
            "[ok](sub/b.md) [ok](sub/b.md#part-1) [ok](#a)",  # 2
            "[missing](sub/c.md) ![missing](sub/none.png)",  # 3
            "[bad anchor](sub/b.md#part-2) [bad](#nowhere)",  # 4
            "[not a heading](sub/b.md#not-a-heading)",       # 5
            "![ok](sub/pic.png) [ok](sub/b.md#kept) [web](https://example.org/x#y)",  # 6
            "`[in a span](nowhere.md)`",                     # 7
            "",                                              # 8
            "    [in a code block](nowhere.md)",             # 9
            "",                                              # 10
            "[anchor into a picture](sub/pic.png#x)",        # 11
            "[ref]: sub/gone.md",                            # 12
            "",                                              # 13
            "A [link over",                                  # 14
            "two lines](sub/gone-too.md).",                  # 15
        ]) + "\n")
        found = [(number, target) for number, target, _ in check.problems(a)]
        self.assertEqual(found, [(3, "sub/c.md"), (3, "sub/none.png"), (4, "sub/b.md#part-2"), (4, "#nowhere"),
                                 (5, "sub/b.md#not-a-heading"), (11, "sub/pic.png#x"), (12, "sub/gone.md"),
                                 (14, "sub/gone-too.md")])


if __name__ == "__main__":
    unittest.main()
