-- Run by test_neovim.py in a headless Neovim: attaches sumc-lsp through the built-in
-- client and writes what the editor holds, as JSON, to the file SUMC_LSP_OUT names.
local out = {}
local buf = vim.api.nvim_get_current_buf()
out.filetype = vim.bo.filetype
out.syntax = vim.b.current_syntax or vim.NIL
local id = vim.lsp.start_client({ name = "sumc-lsp", cmd = { os.getenv("SUMC_LSP") },
  root_dir = vim.fn.getcwd() })
vim.lsp.buf_attach_client(buf, id)

local function settle(count)
  return vim.wait(20000, function() return #vim.diagnostic.get(buf) == count end, 20)
end

local function diagnostics()
  local got = {}
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    table.insert(got, { d.lnum, d.col, d.end_lnum, d.end_col, d.severity, d.message,
      d.source or vim.NIL })
  end
  return got
end

local function ask(method, params)
  params.textDocument = { uri = vim.uri_from_bufnr(buf) }
  local answers = vim.lsp.buf_request_sync(buf, method, params, 20000) or {}
  local answer = answers[id] or {}
  return answer.result or vim.NIL
end

out.settled = settle(3)
out.diagnostics = diagnostics()
local hover = ask("textDocument/hover", { position = { line = 1, character = 4 } })
out.hover = hover ~= vim.NIL and hover.contents.value or vim.NIL
out.hints = ask("textDocument/inlayHint",
  { range = { start = { line = 0, character = 0 }, ["end"] = { line = 4, character = 0 } } })
vim.api.nvim_win_set_cursor(0, { 2, 4 })
vim.lsp.buf.definition()
vim.wait(20000, function() return vim.api.nvim_win_get_cursor(0)[1] ~= 2 end, 20)
out.definition = vim.api.nvim_win_get_cursor(0)
-- A change typed into the buffer reaches the server as an incremental one.
vim.api.nvim_buf_set_lines(buf, 3, 4, true, { "d = c + 1" })
out.changed = settle(1)
out.after_change = diagnostics()
-- The syntax file's groups, on a buffer of their own.
vim.cmd("enew")
vim.api.nvim_buf_set_lines(0, 0, -1, true, { "putnumber x", "y = print + 007 - x=1" })
vim.bo.filetype = "sumc"
out.groups = {}
for _, at in ipairs({ { 1, 1 }, { 1, 11 }, { 2, 1 }, { 2, 3 }, { 2, 5 }, { 2, 11 }, { 2, 13 },
  { 2, 17 }, { 2, 19 } }) do
  table.insert(out.groups, vim.fn.synIDattr(vim.fn.synID(at[1], at[2], 1), "name"))
end
vim.fn.writefile({ vim.fn.json_encode(out) }, os.getenv("SUMC_LSP_OUT"))
vim.lsp.stop_client(id)
vim.wait(5000, function() return vim.lsp.client_is_stopped(id) end, 20)
vim.cmd("qa!")
