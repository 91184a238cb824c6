// Blockstack sign-in peer (@stacks/auth, jsontokens, node's zlib). Reads a JSON array of
// requests on stdin and writes a JSON array of answers, one per request:
//   {op: "verifyRequest", token}            -> {valid, header, payload, payloadText}
//   {op: "makeResponse", userPrivateKey, appPrivateKey, transitPublicKey, hubUrl, profile,
//    deflate}                               -> {token}   (@stacks/auth makeAuthResponse)
//   {op: "sign", payload, privateKey, deflate} -> {token} (jsontokens TokenSigner)
//   {op: "encryptKey", publicKey, plaintext} -> {hex}    (@stacks/encryption encryptECIES)
// Private keys are 64 hex digits. With deflate, the payload segment is replaced by the raw
// DEFLATE of the payload JSON while the signature keeps covering the uncompressed form,
// as the sign-in response reaches the application.
'use strict';
require('./webcrypto');
const zlib = require('zlib');
const { TokenSigner, TokenVerifier, decodeToken } = require('jsontokens');
const { verifyAuthRequest, makeAuthResponse } = require('@stacks/auth');
const { encryptECIES } = require('@stacks/encryption');

// The authenticator's form of an encrypted app key: hex of the ECIES object's JSON.
async function encryptKey(publicKey, plaintext) {
  const cipher = await encryptECIES(publicKey, new TextEncoder().encode(plaintext), true);
  return Buffer.from(JSON.stringify(cipher), 'utf8').toString('hex');
}

function deflatePayload(token) {
  const [header, payload, signature] = token.split('.');
  const json = Buffer.from(payload, 'base64url');
  return [header, zlib.deflateRawSync(json).toString('base64url'), signature].join('.');
}

async function run(request) {
  switch (request.op) {
    case 'verifyRequest': {
      let valid = false;
      try {
        valid = await verifyAuthRequest(request.token);
        const issuerKey = decodeToken(request.token).payload.public_keys[0];
        valid = valid && new TokenVerifier('ES256K', issuerKey).verify(request.token);
      } catch (e) {
        valid = false;
      }
      const decoded = decodeToken(request.token);
      const payloadText = Buffer.from(request.token.split('.')[1], 'base64url').toString('utf8');
      return { valid, header: decoded.header, payload: decoded.payload, payloadText };
    }
    case 'makeResponse': {
      const token = await makeAuthResponse(
        request.userPrivateKey,
        request.profile,
        { email: null, profileUrl: null },
        null,
        request.appPrivateKey,
        undefined,
        request.transitPublicKey,
        request.hubUrl,
      );
      return { token: request.deflate ? deflatePayload(token) : token };
    }
    case 'sign': {
      const token = new TokenSigner('ES256K', request.privateKey).sign(request.payload);
      return { token: request.deflate ? deflatePayload(token) : token };
    }
    case 'encryptKey':
      return { hex: await encryptKey(request.publicKey, request.plaintext) };
    default:
      throw new Error(`unknown op ${request.op}`);
  }
}

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (d) => (input += d));
process.stdin.on('end', async () => {
  const answers = [];
  for (const request of JSON.parse(input)) answers.push(await run(request));
  process.stdout.write(JSON.stringify(answers));
});
