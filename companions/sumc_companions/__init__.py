"""sumc's companions: sumc-run takes a source to a running program, sumc-explore shows
what became what in a browser. Both read sumc's output through one reader."""
