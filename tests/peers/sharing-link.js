// Share-link peer (Node's own zlib and crypto, @stacks/encryption for addresses). Reads
// {"op": ..., "cases": [...]} on stdin, writes a JSON array; byte strings travel as hex.
//   op "payload": cases [{payload, password?}] -> [{json, plain} | null]: json is the
//                 base64url-decoded, raw-inflated payload; plain, when a password is given,
//                 is the "CN" member opened with AES-256-CBC (IV first) under
//                 PBKDF2-HMAC-SHA256(password, salt = "SL", 60000 rounds).
//   op "url":     cases [{shortLink, cipher, privateKey?}] -> [{plain, address} | null]:
//                 plain is the "url" object opened under PBKDF2(first 10 characters of the
//                 short link, salt = the rest, 60000); address is the Bitcoin address of
//                 privateKey (when given).
'use strict';
require('./webcrypto');
const crypto = require('crypto');
const zlib = require('zlib');
const { getPublicKeyFromPrivate, publicKeyToBtcAddress } = require('@stacks/encryption');

const ROUNDS = 60000;

function open(sealed, password, salt) {
  const key = crypto.pbkdf2Sync(Buffer.from(password, 'utf8'), Buffer.from(salt, 'utf8'), ROUNDS, 32, 'sha256');
  const decipher = crypto.createDecipheriv('aes-256-cbc', key, sealed.subarray(0, 16));
  return Buffer.concat([decipher.update(sealed.subarray(16)), decipher.final()]);
}

function strictBase64url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) throw new Error('not base64url');
  return Buffer.from(text, 'base64url');
}

function payload({ payload, password }) {
  const json = zlib.inflateRawSync(strictBase64url(payload));
  let plain = null;
  if (password !== undefined) {
    const wrapped = JSON.parse(json.toString('utf8'));
    plain = open(strictBase64url(wrapped.CN), password, wrapped.SL).toString('hex');
  }
  return { json: json.toString('hex'), plain };
}

function url({ shortLink, cipher, privateKey }) {
  const plain = open(Buffer.from(cipher, 'hex'), shortLink.slice(0, 10), shortLink.slice(10));
  const address = privateKey ? publicKeyToBtcAddress(getPublicKeyFromPrivate(privateKey)) : null;
  return { plain: plain.toString('hex'), address };
}

function run(request) {
  const ops = { payload, url };
  const op = ops[request.op];
  if (!op) throw new Error(`unknown op ${request.op}`);
  return request.cases.map((c) => {
    try {
      return op(c);
    } catch (e) {
      return null;
    }
  });
}

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (d) => (input += d));
process.stdin.on('end', () => process.stdout.write(JSON.stringify(run(JSON.parse(input)))));
