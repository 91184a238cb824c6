// Receiver of a share, written apart from the sharing engine so that it can judge what the
// engine stores: it opens a share link the way the person it was sent to would, fetches
// and decrypts the recipe and every part from a local Gaia hub, checks each object's exact
// form, writes the reassembled file and, when asked, decrypts the share history record
// with the user's private key. Node's crypto and zlib do the AES, PBKDF2, SHA-256 and
// DEFLATE work; @stacks/encryption does ECIES, keys and addresses.
//
// Reads one JSON request on stdin:
//   {"link": "<base>/#<fragment>",            required
//    "base": "<the link base, ends in /#>",   optional: the link must start with it
//    "shortenerReadPrefix": "<read prefix>",  short links: where the "url" object is read, or
//    "shortenerHubUrl": "<hub URL>",          short links: ask its /hub_info for the prefix
//    "password": "<link password>",           password-wrapped payloads only
//    "uncompressedRecipe": true,              the recipe object is not raw-deflated
//    "outFile": "<path>",                     where the reassembled file is written
//    "history": {"url": "<read URL of the share history record>",
//                "userPrivateKey": "<hex>", "deviceId": "<8 upper hex, optional>"}}
// and writes one JSON answer on stdout:
//   {"ok": true, "form": "short"|"long", "name", "size", "partSize", "parts", "compressed",
//    "storedSize", "sha256", "recipeUrl", "key", "shareAddress", "shortAddress",
//    "shortPassword", "historyName", "history": {KXV, PK, FN, KY, SHPK, SHPA},
//    "checks": [what was checked, in order]}
//   {"ok": false, "error": "<what failed>", "checks": [what passed before]}
// A judged share exits 0 whether it passed or not (read "ok"); an unreadable request
// exits 2. The output file is removed when the share fails. Only loopback hosts are
// fetched, each over a connection of its own: a link that points elsewhere fails without
// a request. require() gives receive(request), which resolves to the same answer.
'use strict';
require('./webcrypto');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const zlib = require('zlib');
const { Readable, Transform, Writable } = require('stream');
const { pipeline } = require('stream/promises');
const {
  decryptECIES,
  getPublicKeyFromPrivate,
  publicKeyToBtcAddress,
  base58CheckDecode,
} = require('@stacks/encryption');

const VERSION = 8;
const ROUNDS = 60000;
const SECP256K1_N = BigInt('0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141');
const FETCH_TIMEOUT_MS = 30000;
const MAX_SMALL_OBJECT = 64 * 1024;
const MAX_RECIPE_OBJECT = 8 * 1024 * 1024;
const MAX_PART_SIZE = 2097152;

class Refusal extends Error {}

function fail(message) {
  throw new Refusal(message);
}

// ---- fetching -----------------------------------------------------------------------------

function loopbackUrl(text, what) {
  let url;
  try {
    url = new URL(text);
  } catch (e) {
    fail(`${what}: not a URL: ${JSON.stringify(text)}`);
  }
  if (url.protocol !== 'http:') fail(`${what}: only http on loopback is fetched: ${text}`);
  const host = url.hostname;
  if (!(host === 'localhost' || host === '[::1]' || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host))) {
    fail(`${what}: host ${host} is not loopback; nothing fetched`);
  }
  return url;
}

// GET of a loopback URL; the body must be at most `cap` bytes and the status 200.
function fetchBytes(text, cap, what) {
  const url = loopbackUrl(text, what);
  return new Promise((resolve, reject) => {
    // A fresh connection for every request: a pooled one may have been closed by the
    // server meanwhile, and the write into it fails.
    const req = http.get(url, { agent: false, timeout: FETCH_TIMEOUT_MS }, (res) => {
      const chunks = [];
      let size = 0;
      res.on('data', (chunk) => {
        size += chunk.length;
        if (size > cap) {
          req.destroy();
          reject(new Refusal(`${what}: larger than ${cap} bytes`));
          return;
        }
        chunks.push(chunk);
      });
      res.on('end', () => {
        if (size > cap) return;
        const body = Buffer.concat(chunks);
        if (res.statusCode !== 200) {
          reject(new Refusal(`${what}: GET ${text} answered ${res.statusCode}`));
          return;
        }
        resolve(body);
      });
      res.on('error', (e) => reject(new Refusal(`${what}: ${e.message}`)));
    });
    req.on('timeout', () => req.destroy(new Error('no answer in time')));
    req.on('error', (e) => reject(new Refusal(`${what}: GET ${text} failed: ${e.message}`)));
  });
}

// ---- text forms ----------------------------------------------------------------------------

// A JSON string as the engine writes it: quote and backslash escaped, \b \t \n \f \r, other
// control characters as \u00XX with upper-case digits, everything else (also "/" and
// non-ASCII) as it is.
function jsonString(text) {
  const short = { 8: '\\b', 9: '\\t', 10: '\\n', 12: '\\f', 13: '\\r', 34: '\\"', 92: '\\\\' };
  let out = '"';
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if (short[c]) out += short[c];
    else if (c < 32) out += `\\u00${c.toString(16).toUpperCase().padStart(2, '0')}`;
    else out += ch;
  }
  return `${out}"`;
}

function parseJsonObject(bytes, what) {
  let value;
  try {
    value = JSON.parse(bytes.toString('utf8'));
  } catch (e) {
    fail(`${what}: not JSON (${e.message})`);
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) fail(`${what}: not a JSON object`);
  return value;
}

// The members must be exactly these, in this order, and the bytes exactly the compact form.
function expectExactForm(bytes, value, keys, expectedText, what) {
  const got = Object.keys(value);
  if (got.join(',') !== keys.join(',')) {
    fail(`${what}: members ${JSON.stringify(got)}, expected ${JSON.stringify(keys)} in this order`);
  }
  const expected = Buffer.from(expectedText, 'utf8');
  if (!expected.equals(bytes)) {
    const text = bytes.toString('utf8');
    fail(`${what}: not in the compact form: got ${clip(text)}, expected ${clip(expectedText)}`);
  }
}

function clip(text) {
  return JSON.stringify(text.length > 300 ? `${text.slice(0, 300)}...` : text);
}

function base64urlStrict(text, what) {
  if (typeof text !== 'string' || !/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) {
    fail(`${what}: not base64url without padding`);
  }
  const bytes = Buffer.from(text, 'base64url');
  if (bytes.toString('base64url') !== text) fail(`${what}: not the canonical base64url text`);
  return bytes;
}

function inflateRawWhole(bytes, cap, what) {
  let result;
  try {
    result = zlib.inflateRawSync(bytes, { info: true, maxOutputLength: cap });
  } catch (e) {
    fail(`${what}: raw inflate failed (${e.message})`);
  }
  if (result.engine.bytesWritten !== bytes.length) {
    fail(`${what}: ${bytes.length - result.engine.bytesWritten} bytes after the end of the DEFLATE data`);
  }
  return result.buffer;
}

// IV-first AES-256-CBC with PKCS#7 padding.
function aesDecrypt(stored, key, what) {
  if (stored.length < 32 || stored.length % 16 !== 0) {
    fail(`${what}: ${stored.length} bytes is no IV-first AES-CBC form (16-byte IV, whole blocks)`);
  }
  try {
    const decipher = crypto.createDecipheriv('aes-256-cbc', key, stored.subarray(0, 16));
    return Buffer.concat([decipher.update(stored.subarray(16)), decipher.final()]);
  } catch (e) {
    fail(`${what}: does not decrypt (bad padding: wrong key or damaged bytes)`);
  }
  return null;
}

function passwordKey(password, salt) {
  return crypto.pbkdf2Sync(Buffer.from(password, 'utf8'), Buffer.from(salt, 'utf8'), ROUNDS, 32, 'sha256');
}

function bitcoinAddress(text, what) {
  if (typeof text !== 'string' || !/^[1-9A-HJ-NP-Za-km-z]{25,35}$/.test(text)) fail(`${what}: not a Bitcoin address: ${text}`);
  let decoded;
  try {
    decoded = base58CheckDecode(text);
  } catch (e) {
    fail(`${what}: ${text} fails its base58 check (${e.message})`);
  }
  if (decoded.version !== 0 || decoded.hash.length !== 20) fail(`${what}: ${text} is no pay-to-key-hash address`);
  return text;
}

// A private key text as the engine writes it: lower-case hex of the scalar in its shortest
// two's-complement big-endian form. A zero byte goes first exactly when the next byte has
// its top bit set, whatever the length: a scalar in [2^247, 2^248) is written as 64
// characters "00" then 8-f, and one below 2^248 may well be shorter than 64.
function strictPrivateKey(text, what) {
  if (typeof text !== 'string' || !/^(?:[0-9a-f]{2})+$/.test(text) || text.length > 66) {
    fail(`${what}: not lower-case hex of whole bytes`);
  }
  const first = parseInt(text.slice(0, 2), 16);
  const shortest = first === 0 ? text.length >= 4 && parseInt(text.slice(2, 4), 16) >= 0x80 : first < 0x80;
  if (!shortest) {
    fail(`${what}: ${text.length} characters beginning "${text.slice(0, 4)}" is not the shortest two's-complement form`);
  }
  return scalarHex(text, what);
}

// Any hex text of a valid scalar, as 64 digits (the form the peer libraries take).
function scalarHex(text, what) {
  if (typeof text !== 'string' || !/^[0-9a-fA-F]{1,66}$/.test(text)) fail(`${what}: not a hex private key`);
  const d = BigInt(`0x${text}`);
  if (d <= 0n || d >= SECP256K1_N) fail(`${what}: outside 1..n-1`);
  return d.toString(16).padStart(64, '0');
}

function addressOfPrivate(hex64) {
  return publicKeyToBtcAddress(getPublicKeyFromPrivate(hex64));
}

// The part size that the engine picks for S bytes of data to upload.
function partSizeFor(s) {
  if (s <= 26214400) return 524288;
  return Math.min(Math.floor(s / 50), MAX_PART_SIZE);
}

// ---- the link ------------------------------------------------------------------------------

function splitLink(link, base) {
  if (typeof link !== 'string' || !link) fail('link: missing');
  if (base !== undefined) {
    if (typeof base !== 'string' || !base.endsWith('/#')) fail(`link: base ${JSON.stringify(base)} does not end in "/#"`);
    if (!link.startsWith(base)) fail(`link: does not start with the base ${base}`);
    return { base, fragment: link.slice(base.length) };
  }
  const hash = link.indexOf('#');
  if (hash < 1 || link[hash - 1] !== '/') fail('link: no "/#" before the fragment');
  return { base: link.slice(0, hash + 1), fragment: link.slice(hash + 1) };
}

function isShortForm(fragment) {
  const m = /^([A-Za-z0-9]{10})([1-9A-HJ-NP-Za-km-z]{25,35})$/.exec(fragment);
  if (!m) return null;
  try {
    const decoded = base58CheckDecode(m[2]);
    if (decoded.version !== 0 || decoded.hash.length !== 20) return null;
  } catch (e) {
    return null;
  }
  return { password: m[1], address: m[2] };
}

// The plain payload JSON {"KXV":8,"FN":...,"KY":...}.
function readPlainPayload(json, checks) {
  const value = parseJsonObject(json, 'link payload');
  if (typeof value.FN !== 'string' || typeof value.KY !== 'string') fail('link payload: "FN" and "KY" must be strings');
  expectExactForm(json, value, ['KXV', 'FN', 'KY'],
    `{"KXV":${VERSION},"FN":${jsonString(value.FN)},"KY":${jsonString(value.KY)}}`, 'link payload');
  if (!/^[0-9a-f]{64}$/.test(value.KY)) fail('link payload: "KY" is not 64 lower-case hex digits');
  checks.push('payload: compact {"KXV":8,"FN","KY"} with a 64-digit lower-case key');
  return { fn: value.FN, ky: value.KY };
}

// The link payload text: base64url of raw DEFLATE of the payload JSON, either plain or
// wrapped under a password.
function readPayloadText(text, password, checks) {
  const json = inflateRawWhole(base64urlStrict(text, 'link payload'), MAX_SMALL_OBJECT, 'link payload');
  checks.push('payload: base64url without padding of raw DEFLATE');
  const value = parseJsonObject(json, 'link payload');
  if (!('SL' in value) && !('CN' in value)) return { ...readPlainPayload(json, checks), wrapped: false };

  if (typeof value.SL !== 'string' || typeof value.CN !== 'string') fail('wrapped payload: "SL" and "CN" must be strings');
  expectExactForm(json, value, ['KXV', 'SL', 'CN'],
    `{"KXV":${VERSION},"SL":${jsonString(value.SL)},"CN":${jsonString(value.CN)}}`, 'wrapped payload');
  if (!/^[0-9A-F]{32}$/.test(value.SL)) fail('wrapped payload: "SL" is not 32 upper-case hex digits');
  checks.push('wrapped payload: compact {"KXV":8,"SL","CN"}');
  if (typeof password !== 'string' || !password) fail('wrapped payload: the link needs a password and none was given');
  const inner = aesDecrypt(base64urlStrict(value.CN, 'wrapped payload "CN"'), passwordKey(password, value.SL), 'wrapped payload "CN"');
  checks.push('wrapped payload: "CN" decrypts under PBKDF2(password, "SL")');
  return { ...readPlainPayload(inner, checks), wrapped: true };
}

async function shortenerPrefix(request) {
  if (typeof request.shortenerReadPrefix === 'string') return request.shortenerReadPrefix;
  if (typeof request.shortenerHubUrl !== 'string') fail('short link: neither "shortenerReadPrefix" nor "shortenerHubUrl" given');
  const hub = request.shortenerHubUrl.replace(/[/\\]$/, '');
  const info = parseJsonObject(await fetchBytes(`${hub}/hub_info`, MAX_SMALL_OBJECT, 'shortener hub info'), 'shortener hub info');
  if (typeof info.read_url_prefix !== 'string' || !info.read_url_prefix) fail('shortener hub info: no read_url_prefix');
  return info.read_url_prefix;
}

async function openLink(request, checks) {
  const { base, fragment } = splitLink(request.link, request.base);
  checks.push(`link: base ${base}`);
  const short = isShortForm(fragment);
  if (!short) {
    const payload = readPayloadText(fragment, request.password, checks);
    return { form: 'long', base, ...payload };
  }
  checks.push('short link: 10 letters or digits, then a Bitcoin address');
  const prefix = (await shortenerPrefix(request)).replace(/[/\\]$/, '');
  const url = `${prefix}/${short.address}/url`;
  const stored = await fetchBytes(url, MAX_SMALL_OBJECT, 'short link "url" object');
  const text = aesDecrypt(stored, passwordKey(short.password, short.address), 'short link "url" object');
  checks.push('short link: "url" object decrypts under PBKDF2(password, address)');
  const payload = readPayloadText(text.toString('utf8'), request.password, checks);
  return { form: 'short', base, shortAddress: short.address, shortPassword: short.password, ...payload };
}

// ---- the recipe ----------------------------------------------------------------------------

function locate(fn) {
  loopbackUrl(fn, 'recipe URL');
  const slash = fn.lastIndexOf('/');
  const name = fn.slice(slash + 1);
  const folder = fn.slice(0, slash);
  const address = folder.slice(folder.lastIndexOf('/') + 1);
  if (!/^[0-9a-f]{6}$/.test(name)) fail(`recipe URL: object name ${JSON.stringify(name)} is not 6 lower-case hex digits`);
  bitcoinAddress(address, 'recipe URL bucket');
  return { folder, name, address };
}

function readRecipe(json, checks) {
  const r = parseJsonObject(json, 'recipe');
  if (typeof r.Name !== 'string') fail('recipe: "Name" is not a string');
  for (const k of ['Size', 'PartSize']) {
    if (!Number.isSafeInteger(r[k]) || r[k] < 0) fail(`recipe: "${k}" is not a non-negative integer`);
  }
  if (!Array.isArray(r.Parts) || !r.Parts.every((p) => typeof p === 'string')) fail('recipe: "Parts" is not an array of strings');
  const keys = ['Name', 'Size'];
  let steps = '';
  if ('Recipe' in r) {
    if (!Array.isArray(r.Recipe) || r.Recipe.length !== 1 || r.Recipe[0] !== 'deflateRaw') {
      fail(`recipe: "Recipe" must be ["deflateRaw"] when present, got ${JSON.stringify(r.Recipe)}`);
    }
    keys.push('Recipe');
    steps = '"Recipe":["deflateRaw"],';
  }
  keys.push('PartSize', 'Parts');
  const text = `{"Name":${jsonString(r.Name)},"Size":${r.Size},${steps}"PartSize":${r.PartSize},` +
    `"Parts":[${r.Parts.map(jsonString).join(',')}]}`;
  expectExactForm(json, r, keys, text, 'recipe');
  checks.push('recipe: compact, members "Name","Size",["Recipe"],"PartSize","Parts" in order');
  const empty = r.Parts.filter((p) => p === '').length;
  if (empty) fail(`recipe: ${empty} of ${r.Parts.length} parts not stored yet`);
  r.Parts.forEach((p, i) => {
    if (!/^[0-9a-f]{64}$/.test(p)) fail(`recipe: part ${i} name ${JSON.stringify(p)} is not 64 lower-case hex digits`);
  });
  if (r.Parts.length && (r.PartSize < 1 || r.PartSize > MAX_PART_SIZE)) fail(`recipe: "PartSize" ${r.PartSize} out of range`);
  checks.push('recipe: every part named by 64 lower-case hex digits');
  return { name: r.Name, size: r.Size, partSize: r.PartSize, parts: r.Parts, compressed: 'Recipe' in r };
}

// Fetches, checks and decrypts the parts one at a time, as the stream below asks for them.
async function* partPlains(folder, recipe, key, counters) {
  const full = recipe.partSize - (recipe.partSize % 16) + 32;
  for (let i = 0; i < recipe.parts.length; i++) {
    const name = recipe.parts[i];
    const what = `part ${i}`;
    const stored = await fetchBytes(`${folder}/${name}`, full, what);
    const digest = crypto.createHash('sha256').update(stored).digest('hex');
    if (digest !== name) fail(`${what}: SHA-256 of the stored bytes is ${digest}, not its name ${name}`);
    const last = i === recipe.parts.length - 1;
    if (!last && stored.length !== full) fail(`${what}: ${stored.length} stored bytes, a full part of ${recipe.partSize} is stored in ${full}`);
    const plain = aesDecrypt(stored, key, what);
    if (stored.length !== plain.length - (plain.length % 16) + 32) fail(`${what}: ${stored.length} stored bytes for ${plain.length} plain`);
    if (!last && plain.length !== recipe.partSize) fail(`${what}: ${plain.length} plain bytes, not the part size ${recipe.partSize}`);
    if (last && (plain.length < 1 || plain.length > recipe.partSize)) fail(`${what} (last): ${plain.length} plain bytes`);
    counters.stored += plain.length;
    yield plain;
  }
}

function counter(counters, hash) {
  return new Transform({
    transform(chunk, encoding, done) {
      counters.out += chunk.length;
      hash.update(chunk);
      done(null, chunk);
    },
  });
}

async function reassemble(open, request, checks) {
  const key = Buffer.from(open.ky, 'hex');
  const place = locate(open.fn);
  checks.push('recipe URL: loopback, bucket is a Bitcoin address, object name 6 lower-case hex digits');
  const storedRecipe = await fetchBytes(open.fn, MAX_RECIPE_OBJECT, 'recipe');
  let json = aesDecrypt(storedRecipe, key, 'recipe');
  checks.push('recipe: decrypts under the share key');
  if (!request.uncompressedRecipe) {
    json = inflateRawWhole(json, MAX_RECIPE_OBJECT, 'recipe');
    checks.push('recipe: raw DEFLATE');
  }
  const recipe = readRecipe(json, checks);

  const counters = { stored: 0, out: 0 };
  const hash = crypto.createHash('sha256');
  // One part ahead at most: a share can be far larger than what this process should hold.
  const stages = [Readable.from(partPlains(place.folder, recipe, key, counters), { highWaterMark: 1 })];
  let inflater = null;
  if (recipe.compressed) {
    inflater = zlib.createInflateRaw();
    stages.push(inflater);
  }
  stages.push(counter(counters, hash));
  // Opened here, not by the stream later: a refusal removes the file, and a stream that
  // opened it only afterwards would leave it behind.
  if (typeof request.outFile === 'string' && request.outFile)
    stages.push(fs.createWriteStream(null, { fd: fs.openSync(request.outFile, 'w') }));
  else stages.push(new Writable({ write: (chunk, encoding, done) => done() }));
  try {
    await pipeline(...stages);
  } catch (e) {
    if (e instanceof Refusal) throw e;
    fail(`${recipe.compressed ? 'raw inflate of the parts' : 'reassembly'}: ${e.message}`);
  }
  checks.push(`parts: ${recipe.parts.length} fetched beside the recipe, each named by the SHA-256 of its stored bytes, decrypted, full parts of "PartSize" bytes`);
  if (inflater && inflater.bytesWritten !== counters.stored) {
    fail(`raw inflate of the parts: ${counters.stored - inflater.bytesWritten} bytes after the end of the DEFLATE data`);
  }
  if (recipe.compressed) checks.push('parts: together one raw DEFLATE stream');
  const s = counters.stored;
  if (recipe.parts.length !== Math.ceil(s / (recipe.partSize || 1))) fail(`recipe: ${recipe.parts.length} parts for ${s} bytes of ${recipe.partSize}`);
  if (s > 0 && recipe.partSize !== partSizeFor(s)) fail(`recipe: "PartSize" ${recipe.partSize}, the part size for ${s} bytes is ${partSizeFor(s)}`);
  checks.push('recipe: "PartSize" is the part size for the stored data');
  if (counters.out !== recipe.size) fail(`reassembled ${counters.out} bytes, the recipe says "Size" ${recipe.size}`);
  checks.push('file: length equals "Size"');
  return { ...recipe, place, storedSize: s, sha256: hash.digest('hex') };
}

// ---- the share history record --------------------------------------------------------------

async function readHistory(history, open, share, checks) {
  if (typeof history.url !== 'string') fail('history: no "url"');
  const userKey = scalarHex(history.userPrivateKey, 'history: userPrivateKey');
  const userAddress = addressOfPrivate(userKey);
  loopbackUrl(history.url, 'history URL');
  const last = history.url.lastIndexOf('/');
  const before = history.url.lastIndexOf('/', last - 1);
  const name = history.url.slice(last + 1);
  const bucket = history.url.slice(before + 1, last);
  const hubPrefix = history.url.slice(0, before);
  if (!/^[0-9A-F]{8}_(0|[1-9][0-9]*)$/.test(name)) fail(`history: object name ${JSON.stringify(name)} is not <8 upper-case hex>_<seconds>`);
  if (history.deviceId !== undefined && !name.startsWith(`${history.deviceId}_`)) fail(`history: object name ${name} is not of device ${history.deviceId}`);
  if (bucket !== userAddress) fail(`history: lies in bucket ${bucket}, the user's is ${userAddress}`);
  if (bucket === share.place.address) fail('history: the share was stored in the user\'s own bucket');
  const sharePrefix = share.place.folder.slice(0, share.place.folder.length - share.place.address.length - 1);
  if (hubPrefix !== sharePrefix) fail(`history: read prefix ${hubPrefix}, the share's is ${sharePrefix}`);
  checks.push('history: named <device>_<seconds> in the user\'s bucket, on the share\'s hub, apart from the share\'s bucket');

  const bytes = await fetchBytes(history.url, MAX_SMALL_OBJECT, 'history');
  if (bytes.length < 97 || (bytes.length - 81) % 16 !== 0) fail(`history: ${bytes.length} bytes is no IV | key | tag | ciphertext form`);
  if (bytes[16] !== 0x02 && bytes[16] !== 0x03) fail('history: byte 16 does not begin a compressed public key');
  let plain;
  try {
    plain = await decryptECIES(userKey, {
      iv: bytes.subarray(0, 16).toString('hex'),
      ephemeralPK: bytes.subarray(16, 49).toString('hex'),
      mac: bytes.subarray(49, 81).toString('hex'),
      cipherText: bytes.subarray(81).toString('hex'),
      wasString: false,
    });
  } catch (e) {
    fail(`history: ECIES decryption with the user's key failed (${e.message})`);
  }
  plain = Buffer.from(plain);
  checks.push('history: ECIES IV | ephemeral key | tag | ciphertext, decrypts with the user\'s key');

  const r = parseJsonObject(plain, 'history record');
  const keys = ['KXV', 'PK', 'FN', 'KY', 'SHPK', 'SHPA'];
  for (const k of keys.slice(1)) if (typeof r[k] !== 'string') fail(`history record: "${k}" is not a string`);
  expectExactForm(plain, r, keys,
    `{"KXV":${VERSION},${keys.slice(1).map((k) => `"${k}":${jsonString(r[k])}`).join(',')}}`, 'history record');
  checks.push('history record: compact {"KXV":8,"PK","FN","KY","SHPK","SHPA"}');
  if (r.FN !== open.fn) fail(`history record: "FN" ${r.FN} is not the link's ${open.fn}`);
  if (r.KY !== open.ky) fail('history record: "KY" is not the link\'s key');
  checks.push('history record: "FN" and "KY" are the link\'s');
  const owner = addressOfPrivate(strictPrivateKey(r.PK, 'history record "PK"'));
  if (owner !== share.place.address) fail(`history record: "PK" owns ${owner}, the recipe lies in ${share.place.address}`);
  checks.push('history record: "PK" owns the recipe\'s bucket');
  if (open.form === 'short') {
    if (!r.SHPK) fail('history record: "SHPK" is empty for a short link');
    const shortOwner = addressOfPrivate(strictPrivateKey(r.SHPK, 'history record "SHPK"'));
    if (shortOwner !== open.shortAddress) fail(`history record: "SHPK" owns ${shortOwner}, the short link names ${open.shortAddress}`);
    if (r.SHPA !== open.shortPassword) fail('history record: "SHPA" is not the short link\'s password');
    checks.push('history record: "SHPK" owns the short link\'s address and "SHPA" is its password');
  } else {
    if (r.SHPK) strictPrivateKey(r.SHPK, 'history record "SHPK"');
    if (r.SHPA && !/^[A-Za-z0-9]{10}$/.test(r.SHPA)) fail('history record: "SHPA" is not 10 letters or digits');
    checks.push('history record: "SHPK" and "SHPA" empty or well formed (long link)');
  }
  return { name, record: r };
}

// ---- main ----------------------------------------------------------------------------------

async function receive(request) {
  const checks = [];
  try {
    const open = await openLink(request, checks);
    const share = await reassemble(open, request, checks);
    const answer = {
      ok: true,
      form: open.form,
      name: share.name,
      size: share.size,
      partSize: share.partSize,
      parts: share.parts.length,
      compressed: share.compressed,
      storedSize: share.storedSize,
      sha256: share.sha256,
      recipeUrl: open.fn,
      key: open.ky,
      shareAddress: share.place.address,
      wrapped: open.wrapped,
    };
    if (open.form === 'short') Object.assign(answer, { shortAddress: open.shortAddress, shortPassword: open.shortPassword });
    if (request.history) {
      const history = await readHistory(request.history, open, share, checks);
      answer.historyName = history.name;
      answer.history = history.record;
    }
    answer.checks = checks;
    return answer;
  } catch (e) {
    if (typeof request.outFile === 'string' && request.outFile) fs.rmSync(request.outFile, { force: true });
    const error = e instanceof Refusal ? e.message : `unexpected: ${e && e.stack}`;
    return { ok: false, error, checks };
  }
}

// Run as a program it serves one request on stdin; required, it hands out receive() so that
// its self-test judges many shares in one process.
if (require.main === module) {
  let input = '';
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (d) => (input += d));
  process.stdin.on('end', async () => {
    let request;
    try {
      request = JSON.parse(input);
      if (!request || typeof request !== 'object') throw new Error('not an object');
    } catch (e) {
      process.stdout.write(JSON.stringify({ ok: false, error: `request: ${e.message}`, checks: [] }));
      process.exitCode = 2;
      return;
    }
    process.stdout.write(JSON.stringify(await receive(request)));
  });
} else {
  module.exports = { receive };
}
