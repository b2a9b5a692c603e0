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
