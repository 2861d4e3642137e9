#!/usr/bin/python3
"""Known answers for what the end-to-end tests compute apart from the client: digests worked out
once from the rules, not from the code they check."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from e2e_support import sampled_md5  # noqa: E402


def counting_bytes(length):
    """A file whose byte i is i % 256."""
    return bytes(i % 256 for i in range(length))


class SampledMd5Test(unittest.TestCase):
    def test_fixed_files_have_their_known_sampled_digests(self):
        # Whole up to 2432 bytes; for 2433 bytes the bytes 0-2047, 1216-1343 and 2177-2432; for
        # 5000 bytes the bytes 0-2047, 2500-2627 and 4744-4999.
        known = {
            3: "b95f67f61ebb03619622d798f45fc2d3",
            2432: "faba2ce7ea64c2458f6896710aa187ec",
            2433: "7dd98c229a7c43b82e0407051c87e76d",
            5000: "964a20b27fc640f0a6769792804e3e7a",
        }
        for length, digest in known.items():
            with self.subTest(length=length):
                self.assertEqual(sampled_md5(counting_bytes(length)), digest)


if __name__ == "__main__":
    unittest.main()
