"""sumc's output with one line of another shape, in each place of each section: what a
reader of that output must refuse, naming the line."""


def odd_lines(real):
    """(name, real with one line changed or added, that line's number) for the output
    `real` of a successful run of two or more assignments."""
    lines = real.split(b"\n")
    blank = lines.index(b"")
    token = lines.index(b"Token 0")
    second = lines.index(b"Token 1")
    table = max(i for i, line in enumerate(lines) if line.startswith(b"[MALLOC]"))
    code = lines.index(b"xor rax, rax")
    swaps = [
        ("trace_word", 0, lines[0].replace(b"bytes", b"byte")),
        ("trace_zero", 2, lines[2].replace(b"address: ", b"address: 0")),
        ("trace_size_zero", 2, lines[2].replace(b"allocated ", b"allocated 0")),
        ("trace_no_digits", 4, b"[MALLOC] INFO new address:  allocated 16 bytes"),
        ("trace_space", 3, lines[3] + b" "),
        ("trace_not_utf8", 1, lines[1].replace(b"bytes", b"byt\xe9s")),
        ("trace_end", blank, b" "),
        ("dump_rule", blank + 1, b"--------"),
        ("dump_expr", blank + 2, b"Expr"),
        ("dump_token", token, b"Token 1"),
        ("dump_token_zero", second, b"Token 01"),
        ("dump_type", token + 1, b"type = number"),
        ("dump_value", token + 2, b"value=a"),
        ("dump_gap", token + 3, b"\t"),
        ("table_block", table, lines[table] + b"x"),
        ("code_name", code + 1, b"add rax, a"),
        ("code_register", code + 2, b"mov [rbp-8], rbx"),
        ("code_directive", code + 1, b"%include \"/etc/passwd\""),
        ("code_second_xor", code + 1, b"xor rax, rax"),
        ("code_negative", code + 1, b"sub rax, -1"),
        ("code_leading_space", code, b" xor rax, rax"),
        ("code_store_first", code, b"mov [rbp-8], rax"),
    ]
    out = [(name, b"\n".join(lines[:i] + [new] + lines[i + 1:]), i + 1)
           for name, i, new in swaps]
    out.append(("code_extra", real + b"xor rax, rax\n", len(lines)))
    # A token without the empty line after it: the next token's header comes in its place.
    out.append(("dump_gap_missing", b"\n".join(lines[:token + 3] + lines[token + 4:]), token + 4))
    return out
