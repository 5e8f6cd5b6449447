"""The answer a child of the server streams: its pieces are, end to end, the very JSON the
server makes itself for an answer, whatever the answer holds and wherever the pieces
are cut."""
import shutil
import tempfile
import unittest
from unittest import mock

import test_blocks
from sumc_companions import answer, worker

LONG = "".join("v%d = v%d + %d\n" % (i, i - 1, i) for i in range(300)).encode()


class Pieces(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="sumc-worker-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def made(self, source, explain):
        return answer.answer_for(source, test_blocks.SUMC, self.tmp, limit=60, explain=explain)

    def test_pieces_join_to_the_whole_answer(self):
        answers = [
            ("a long source, with its work", lambda: self.made(LONG, True)),
            ("a failed translation", lambda: self.made(b"a = 1\nb = +\n", False)),
            ("nested, empty and long", lambda: {
                "e": [], "d": {}, "n": None, "deep": {"a": {"b": {"c": [list(range(9))] * 7}}},
                "names": ["caf\u00e9", "\u202ex", "\\", '"'] * 5, "k": {"x": list(range(50))}}),
        ]
        # Cut small, every list and object is cut somewhere; the answer's own sizes too.
        for pieces, items in [(64, 3), (1 << 10, 7), (worker.PIECE, worker.SLICE)]:
            for name, make in answers:
                with self.subTest(name, piece=pieces, slice=items), \
                        mock.patch.object(worker, "PIECE", pieces), \
                        mock.patch.object(worker, "SLICE", items):
                    made = make()
                    got = list(worker.pieces_of(made))
                    self.assertEqual(b"".join(got), worker._json(made))
                    self.assertTrue(all(got))
                    if pieces < len(worker._json(made)) // 4:
                        self.assertGreater(len(got), 2)


if __name__ == "__main__":
    unittest.main()
