# SPDX-License-Identifier: BSD-2-Clause
"""The checks of a text that a DOS or Windows user is given: code page 437,
CR LF line ends, the width of an 80-column screen."""


def lines(test, name, data, eof=False, width=79):
    """The text's lines, after checking that each ends in CR LF, none is
    wider than width, and every byte is plain ASCII (which code page 437
    shows as it is; UTF-8 would show as other characters).  A manual ends
    with the end-of-file byte 1Ah."""
    if eof:
        test.assertTrue(data.endswith(b"\r\n\x1a"), "%s: no CR LF and 1Ah at its end" % name)
        data = data[:-1]
    test.assertTrue(data.endswith(b"\r\n"), "%s: its last line has no CR LF" % name)
    found = data[:-2].split(b"\r\n")
    for number, line in enumerate(found, 1):
        test.assertNotIn(b"\r", line, "%s, line %d: a CR without LF" % (name, number))
        test.assertNotIn(b"\n", line, "%s, line %d: an LF without CR" % (name, number))
        test.assertLessEqual(len(line), width, "%s, line %d: wider than %d" % (name, number, width))
        bad = [b for b in line if not 0x20 <= b < 0x7f]
        test.assertEqual(bad, [], "%s, line %d: bytes that are not plain text in code page 437" % (name, number))
    return found


def manual(test, name, data, needed, foreign):
    """A manual's lines, after the checks of lines() and these: it holds
    every text in needed and none in foreign (another system's paths and
    commands), and it is left-aligned: no line of prose is stretched by
    spaces between its words (an indented line is an example or a table)."""
    found = lines(test, name, data, eof=True)
    text = b"\n".join(found)
    for wanted in needed:
        test.assertIn(wanted, text, "%s: says nothing of %r" % (name, wanted))
    for unwanted in foreign:
        test.assertNotIn(unwanted, text, "%s: %r is another system's" % (name, unwanted))
    for number, line in enumerate(found, 1):
        if line and not line.startswith(b" "):
            test.assertNotIn(b"  ", line.rstrip(), "%s, line %d: justified" % (name, number))
    return found
