"""A minimal DER reader and writer for the fixture tooling and the parser check."""


def der_tlv(data, at):
    """(tag, value, next offset) of the DER element at `at`."""
    tag, length, at = data[at], data[at + 1], at + 2
    if length & 0x80:
        count = length & 0x7F
        length, at = int.from_bytes(data[at:at + count], "big"), at + count
    return tag, data[at:at + length], at + length


def der_children(data):
    """The values of the elements that follow one another in `data`."""
    at, values = 0, []
    while at < len(data):
        _, value, at = der_tlv(data, at)
        values.append(value)
    return values


def der_header(tag, length):
    if length < 0x80:
        return bytes([tag, length])
    size = (length.bit_length() + 7) // 8
    return bytes([tag, 0x80 | size]) + length.to_bytes(size, "big")


def der_problems(data):
    """What keeps `data` from being exactly one DER element, read through every constructed
    element: an indefinite length or one in a longer form than it needs, an INTEGER that is empty
    or has a needless leading octet, contents that do not end where their element does, and any
    byte after the element. Empty for DER."""
    problems = []
    end = _checked_element(data, 0, len(data), problems)
    if end is not None and end != len(data):
        problems.append(f"{len(data) - end} bytes after the element")
    return problems


def _checked_element(data, at, limit, problems):
    """The offset after the element at `at`, its problems appended; None where it cannot be read."""
    start = at
    if limit - at < 2:
        problems.append(f"a header cut short at {start}")
        return None
    tag, first, at = data[at], data[at + 1], at + 2
    if tag & 0x1F == 0x1F:
        problems.append(f"a high tag number at {start}, which nothing here writes")
        return None
    if first == 0x80:
        problems.append(f"an indefinite length at {start}")
        return None
    length = first
    if first & 0x80:
        count = first & 0x7F
        octets = data[at:at + count]
        at += count
        length = int.from_bytes(octets, "big")
        if len(octets) != count or octets[:1] == b"\0" or length < 0x80:
            problems.append(f"the length at {start} is not in its shortest form")
    if length > limit - at:
        problems.append(f"the element at {start} runs past its end")
        return None
    content = data[at:at + length]
    if tag == 0x02 and (length == 0 or (length > 1 and (
            (content[0] == 0x00 and content[1] < 0x80) or
            (content[0] == 0xFF and content[1] >= 0x80)))):
        problems.append(f"the INTEGER at {start} is not in its shortest form")
    if tag & 0x20:
        inner, end = at, at + length
        while inner is not None and inner < end:
            inner = _checked_element(data, inner, end, problems)
        if inner is None:
            return None
    return at + length
