"""The usage text, to the byte, as each platform writes it."""

USAGE = {
    "linux": b"\nUsage:  tarrion [second]\n\n",
    "windows": b"\r\nUsage:  tarrion [second]\r\n\r\n",
}
