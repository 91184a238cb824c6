// ECIES peer (@stacks/encryption). Reads {"op": ..., "cases": [...]} on stdin, writes a JSON array.
//   op "decrypt": cases [{privateKey, iv, ephemeralPK, mac, cipherText}] (hex)
//                 -> [plain hex | null, ...]
//   op "encrypt": cases [{publicKey, plain}] (hex) -> [cipher object, ...]
'use strict';
require('./webcrypto');
const { encryptECIES, decryptECIES } = require('@stacks/encryption');

const fromHex = (h) => Uint8Array.from(Buffer.from(h, 'hex'));
const toHex = (b) => Buffer.from(b).toString('hex');

async function run(request) {
  switch (request.op) {
    case 'decrypt':
      return Promise.all(
        request.cases.map(async ({ privateKey, iv, ephemeralPK, mac, cipherText }) => {
          try {
            const plain = await decryptECIES(privateKey, { iv, ephemeralPK, mac, cipherText, wasString: false });
            return toHex(plain);
          } catch (e) {
            return null;
          }
        }),
      );
    case 'encrypt':
      return Promise.all(request.cases.map(({ publicKey, plain }) => encryptECIES(publicKey, fromHex(plain), false)));
    default:
      throw new Error(`unknown op ${request.op}`);
  }
}

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (d) => (input += d));
process.stdin.on('end', async () => process.stdout.write(JSON.stringify(await run(JSON.parse(input)))));
