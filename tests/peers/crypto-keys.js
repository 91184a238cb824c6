// Key peer (@stacks/encryption). Reads a JSON array of private keys (exactly 64 hex
// digits) on stdin, writes [{publicKey, address}, ...].
'use strict';
require('./webcrypto');
const { getPublicKeyFromPrivate, publicKeyToBtcAddress } = require('@stacks/encryption');

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (d) => (input += d));
process.stdin.on('end', () => {
  const out = JSON.parse(input).map((privateKey) => {
    const publicKey = getPublicKeyFromPrivate(privateKey);
    return { publicKey, address: publicKeyToBtcAddress(publicKey) };
  });
  process.stdout.write(JSON.stringify(out));
});
