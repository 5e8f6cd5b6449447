"""sumc-lsp: sumc's answers in an editor, over the Language Server Protocol."""
