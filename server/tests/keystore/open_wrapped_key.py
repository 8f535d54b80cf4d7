#!/usr/bin/python3
"""Opens a stored data-key copy ("v1:salt:nonce:ciphertext") with PyNaCl, an
implementation independent of the server: Argon2id (2 passes, 19456 KiB),
then XChaCha20-Poly1305 with empty associated data.

Usage: open_wrapped_key.py password|recovery SECRET WRAPPED
  password: SECRET is the password; recovery: SECRET is the key as hex.
Prints the data key as lower-case hex; exits 1 when it does not open."""
import sys

import nacl.bindings
import nacl.exceptions
import nacl.pwhash


def main() -> int:
    mode, secret, wrapped = sys.argv[1], sys.argv[2], sys.argv[3]
    version, salt_hex, nonce_hex, ct_hex = wrapped.split(":")
    if version != "v1":
        return 2
    salt, nonce, ct = bytes.fromhex(salt_hex), bytes.fromhex(nonce_hex), bytes.fromhex(ct_hex)
    if mode == "password":
        key = nacl.pwhash.argon2id.kdf(32, secret.encode("utf-8"), salt, opslimit=2, memlimit=19456 * 1024)
    else:
        key = bytes.fromhex(secret)
    try:
        plain = nacl.bindings.crypto_aead_xchacha20poly1305_ietf_decrypt(ct, b"", nonce, key)
    except nacl.exceptions.CryptoError:
        return 1
    print(plain.hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
