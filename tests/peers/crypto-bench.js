// Throughput of the reference libraries on this machine, for the crypto benchmark's
// ratios. Prints {"sign": ops/s, "verify": ..., "eciesEncrypt": ..., "eciesDecrypt": ...}.
// Usage: node crypto-bench.js <private key, 64 hex digits> [seconds per operation]
'use strict';
require('./webcrypto');
const { TokenSigner, TokenVerifier } = require('jsontokens');
const { encryptECIES, decryptECIES, getPublicKeyFromPrivate } = require('@stacks/encryption');

const privateKey = process.argv[2];
const seconds = Number(process.argv[3] || 1);
const publicKey = getPublicKeyFromPrivate(privateKey);
const payload = { iss: 'did:btc-addr:1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH', jti: '0123456789', iat: 1700000000 };
const plain = Uint8Array.from(Buffer.alloc(256, 7));

async function rate(op) {
  await op();  // warm-up
  let n = 0;
  const start = process.hrtime.bigint();
  const end = start + BigInt(Math.round(seconds * 1e9));
  let now = start;
  while (now < end) {
    await op();
    ++n;
    now = process.hrtime.bigint();
  }
  return n / (Number(now - start) / 1e9);
}

(async () => {
  const signer = new TokenSigner('ES256K', privateKey);
  const verifier = new TokenVerifier('ES256K', publicKey);
  const token = signer.sign(payload);
  const cipher = await encryptECIES(publicKey, plain, false);
  const out = {
    sign: await rate(() => signer.sign(payload)),
    verify: await rate(() => verifier.verify(token)),
    eciesEncrypt: await rate(() => encryptECIES(publicKey, plain, false)),
    eciesDecrypt: await rate(() => decryptECIES(privateKey, cipher)),
  };
  process.stdout.write(JSON.stringify(out));
})();
