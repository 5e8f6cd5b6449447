"""The server's own count of its connections: those ended for a newcomer still hold their
descriptors until their threads close them, so they count against the cap till then."""
import shutil
import socket
import tempfile
import unittest

import test_blocks
from sumc_companions import server


class EndedForNewcomers(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.mkdtemp(prefix="sumc-admit-")
        self.addCleanup(shutil.rmtree, tmp, True)
        self.httpd = server.Server(("127.0.0.1", 0), test_blocks.SUMC, tmp, cpus=1)
        self.addCleanup(self.httpd.server_close)
        self.httpd.cap = 2

    def newcomer(self):
        mine, client = socket.socketpair()
        self.addCleanup(mine.close)
        self.addCleanup(client.close)
        with self.httpd.lock:
            return mine, self.httpd.admit(mine)

    def test_ended_ones_count_until_closed(self):
        """No thread closes the ended ones here, as if each were held at its close: past
        twice the cap in all, a newcomer is refused; each one closed makes room again."""
        # (what is done, whether the newcomer after it is let in)
        first = [self.newcomer() for _ in range(2)]
        self.assertEqual([admitted for _, admitted in first], [True, True])
        for step, want in (("each ends the one that waited longest", True),
                           ("ended, not yet closed", True),
                           ("the cap twice over, with those ended", False)):
            with self.subTest(step):
                self.assertEqual(self.newcomer()[1], want)
        self.assertEqual(set(self.httpd.ending), {sock for sock, _ in first})
        self.httpd.shutdown_request(first[0][0])  # as its thread does once its read ends
        self.assertTrue(self.newcomer()[1], "one ended connection closed: room for one")
        self.assertEqual(len(self.httpd.connections) + len(self.httpd.ending), 4)


if __name__ == "__main__":
    unittest.main()
