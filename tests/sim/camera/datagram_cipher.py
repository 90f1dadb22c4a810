"""AES over whole datagrams, as the CoAP road uses it: every datagram is
encrypted as one piece with the same key and IV, nothing added around it.

Modes: ECB, CBC, CFB (128-bit feedback), OFB, all AES-128. Padding "pkcs7"
pads ECB and CBC datagrams to whole blocks; "none" leaves them as they are,
so their length must already be a multiple of 16. CFB and OFB never pad.
"""

from cryptography.hazmat.primitives import padding as sym_padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

MODE_NAMES = {"0": "ecb", "1": "cbc", "2": "cfb", "3": "ofb",
              "ecb": "ecb", "cbc": "cbc", "cfb": "cfb", "cfb128": "cfb", "ofb": "ofb"}
PADDING_NAMES = {"0": "pkcs7", "pkcs7": "pkcs7", "1": "none", "none": "none"}


class CipherError(Exception):
    pass


def parse_key(text, what="key"):
    """32 hexadecimal digits, or 16 characters taken as they are."""
    if len(text) == 32:
        try:
            return bytes.fromhex(text)
        except ValueError:
            pass
    raw = text.encode("utf-8")
    if len(raw) != 16:
        raise CipherError("the AES %s must be 16 bytes (16 characters or 32 hex digits)" % what)
    return raw


class DatagramCipher:
    def __init__(self, mode, key, iv=b"\0" * 16, padding="pkcs7"):
        name = MODE_NAMES.get(str(mode).lower())
        if name is None:
            raise CipherError("unknown AES mode %r" % (mode,))
        pad = PADDING_NAMES.get(str(padding).lower())
        if pad is None:
            raise CipherError("unknown padding %r" % (padding,))
        self.mode = name
        self.key = key
        self.iv = iv
        self.block_mode = name in ("ecb", "cbc")
        self.pkcs7 = pad == "pkcs7" and self.block_mode

    def _cipher(self):
        mode = {"ecb": lambda: modes.ECB(), "cbc": lambda: modes.CBC(self.iv),
                "cfb": lambda: modes.CFB(self.iv), "ofb": lambda: modes.OFB(self.iv)}[self.mode]()
        return Cipher(algorithms.AES(self.key), mode)

    def encrypt(self, data):
        if self.pkcs7:
            padder = sym_padding.PKCS7(128).padder()
            data = padder.update(data) + padder.finalize()
        elif self.block_mode and len(data) % 16:
            raise CipherError("%d bytes is not a whole number of blocks" % len(data))
        enc = self._cipher().encryptor()
        return enc.update(data) + enc.finalize()

    def decrypt(self, data):
        if self.block_mode and (len(data) == 0 or len(data) % 16):
            raise CipherError("%d bytes is not a whole number of blocks" % len(data))
        dec = self._cipher().decryptor()
        plain = dec.update(data) + dec.finalize()
        if self.pkcs7:
            unpadder = sym_padding.PKCS7(128).unpadder()
            try:
                plain = unpadder.update(plain) + unpadder.finalize()
            except ValueError as e:
                raise CipherError("bad padding") from e
        return plain
