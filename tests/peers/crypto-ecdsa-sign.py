# Deterministic ES256K signature peer (python3-ecdsa keeps the raw s, not the low one).
# Reads a JSON array of {"privateKey": hex, "data": hex} on stdin and writes a JSON array
# of 128-hex-digit r||s signatures of SHA-256(data), RFC 6979 nonces.
import hashlib
import json
import sys

from ecdsa import SECP256k1, SigningKey
from ecdsa.util import sigencode_string

out = []
for case in json.load(sys.stdin):
    key = SigningKey.from_secret_exponent(int(case["privateKey"], 16), curve=SECP256k1, hashfunc=hashlib.sha256)
    sig = key.sign_deterministic(bytes.fromhex(case["data"]), hashfunc=hashlib.sha256, sigencode=sigencode_string)
    out.append(sig.hex())
json.dump(out, sys.stdout)
