"""The version the build stamps in; a run from the source tree says so."""
VERSION = "(from the source tree)"
