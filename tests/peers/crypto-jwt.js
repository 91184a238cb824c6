// ES256K token peer. Reads {"op": ..., "cases": [...]} on stdin, writes a JSON array.
//   op "verify": cases [{token, publicKey}]    -> [true|false, ...]  (jsontokens TokenVerifier)
//   op "sign":   cases [{payload, privateKey}] -> [token, ...]        (jsontokens TokenSigner;
//                payload is a JSON object, privateKey exactly 64 hex digits)
'use strict';
require('./webcrypto');
const { TokenSigner, TokenVerifier } = require('jsontokens');

function run(request) {
  switch (request.op) {
    case 'verify':
      return request.cases.map(({ token, publicKey }) => {
        try {
          return new TokenVerifier('ES256K', publicKey).verify(token);
        } catch (e) {
          return false;
        }
      });
    case 'sign':
      return request.cases.map(({ payload, privateKey }) => new TokenSigner('ES256K', privateKey).sign(payload));
    default:
      throw new Error(`unknown op ${request.op}`);
  }
}

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (d) => (input += d));
process.stdin.on('end', () => process.stdout.write(JSON.stringify(run(JSON.parse(input)))));
