// Shows that korvex-receiver.js is a fair judge before it judges the engine: shares are
// built here in JavaScript the way the engine stores them (parts, recipe, long and short
// links, the "url" object, the ECIES share history record), stored on a local
// gaia-hub.js started for the run, and handed to the receiver. Sound shares must come
// back byte for byte; each damaged one must be refused for the right reason.
// The receiver is judged in this process through its receive(), and as a program (one
// request on stdin) for the cases about that.
// Prints one line per case and "N passed, N failed"; exits 1 when a case failed.
'use strict';
require('./webcrypto');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { spawn } = require('child_process');
const { TokenSigner } = require('jsontokens');
const { encryptECIES, getPublicKeyFromPrivate, publicKeyToBtcAddress } = require('@stacks/encryption');
const receiver = require('./korvex-receiver');

const BASE = 'https://share.example/#';
const N = BigInt('0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141');
const ALNUM = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';

// ---- the local hub -------------------------------------------------------------------------

function startHub() {
  const child = spawn(process.execPath, [path.join(__dirname, 'gaia-hub.js'), '--lifetime', '600'], {
    cwd: __dirname,
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /PORT (\d+)/.exec(out);
      if (m) resolve({ child, origin: `http://127.0.0.1:${m[1]}` });
    });
    child.on('exit', (code) => reject(new Error(`hub exited (${code})`)));
  });
}

// A connection of its own for each request: the hub closes a pooled connection that lay
// idle for a few seconds, and a request written into it then fails with EPIPE.
function request(method, url, headers = {}, body = Buffer.alloc(0)) {
  return new Promise((resolve, reject) => {
    const options = { method, agent: false, headers: { ...headers, 'Content-Length': body.length } };
    const req = http.request(url, options, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

// ---- keys, as the engine writes them -------------------------------------------------------

function keyOf(d) {
  const hex = d.toString(16).padStart(64, '0');
  const publicKey = getPublicKeyFromPrivate(hex);
  return { hex, address: publicKeyToBtcAddress(publicKey), publicKey, text: keyText(d) };
}

function newKey(test = () => true) {
  for (;;) {
    const bytes = crypto.randomBytes(32);
    const d = BigInt(`0x${bytes.toString('hex')}`);
    if (d > 0n && d < N && test(bytes)) return keyOf(d);
  }
}

// A key whose scalar lies in [lo, hi).
function keyBetween(lo, hi) {
  const r = BigInt(`0x${crypto.randomBytes(40).toString('hex')}`);
  return keyOf(lo + (r % (hi - lo)));
}

// Lower-case hex of the shortest two's-complement form.
function keyText(d) {
  let hex = d.toString(16);
  if (hex.length % 2) hex = `0${hex}`;
  return parseInt(hex.slice(0, 2), 16) >= 0x80 ? `00${hex}` : hex;
}

function randomText(n) {
  let out = '';
  while (out.length < n) {
    const b = crypto.randomBytes(1)[0];
    if (b < 248) out += ALNUM[b % 62];
  }
  return out;
}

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

function aesEncrypt(key, plain) {
  const iv = crypto.randomBytes(16);
  const cipher = crypto.createCipheriv('aes-256-cbc', key, iv);
  return Buffer.concat([iv, cipher.update(plain), cipher.final()]);
}

function passwordKey(password, salt) {
  return crypto.pbkdf2Sync(password, salt, 60000, 32, 'sha256');
}

function partSizeFor(s) {
  return s <= 26214400 ? 524288 : Math.min(Math.floor(s / 50), 2097152);
}

// ---- building a share ----------------------------------------------------------------------

class Builder {
  constructor(origin, challenge) {
    this.origin = origin;
    this.challenge = challenge;
    this.prefix = `${origin}/read`;
    this.user = newKey();
  }

  token(key) {
    const payload = { gaiaChallenge: this.challenge, hubUrl: this.origin, iss: key.publicKey, salt: crypto.randomBytes(16).toString('hex').toUpperCase() };
    return `v1:${new TokenSigner('ES256K', key.hex).sign(payload)}`;
  }

  async put(key, name, bytes) {
    const res = await request('POST', `${this.origin}/store/${key.address}/${name}`, { Authorization: `bearer ${this.token(key)}` }, bytes);
    if (res.status !== 202) throw new Error(`store ${name}: ${res.status} ${res.body}`);
    return `${this.prefix}/${key.address}/${name}`;
  }

  // Stores one share; `t` holds the tampering of a failure case, `keys` the share's and the
  // short link's key when a case needs particular ones.
  async share(data, { name = 'file.txt', compress = false, short = false, password = '', keys = {}, t = {} } = {}) {
    const shareKey = keys.share || newKey();
    const key = crypto.randomBytes(32);
    const fn = t.fn || `${this.prefix}/${shareKey.address}/${crypto.randomBytes(3).toString('hex')}`;
    let stored = compress ? zlib.deflateRawSync(data, { level: 6 }) : data;
    if (t.stored) stored = t.stored(stored);
    const partSize = t.partSize || partSizeFor(stored.length);
    const parts = [];
    const partBytes = [];
    for (let at = 0; at < stored.length; at += partSize) {
      let plain = stored.subarray(at, Math.min(at + partSize, stored.length));
      if (t.plainPart) plain = t.plainPart(parts.length, plain);
      const enc = aesEncrypt(key, plain);
      const partName = crypto.createHash('sha256').update(enc).digest('hex');
      await this.put(shareKey, partName, enc);
      parts.push(partName);
      partBytes.push(enc);
    }
    if (t.afterParts) await t.afterParts({ put: (n, b) => this.put(shareKey, n, b), parts, partBytes });
    const listed = t.names ? t.names(parts.slice()) : parts;
    let recipe = `{"Name":${jsonString(name)},"Size":${t.size ?? data.length},${compress ? '"Recipe":["deflateRaw"],' : ''}` +
      `"PartSize":${partSize},"Parts":[${listed.map(jsonString).join(',')}]}`;
    if (t.recipe) recipe = t.recipe(recipe);
    const recipeBytes = t.plainRecipe ? Buffer.from(recipe) : zlib.deflateRawSync(Buffer.from(recipe), { level: 1 });
    await this.put(shareKey, fn.slice(fn.lastIndexOf('/') + 1), aesEncrypt(key, recipeBytes));

    const ky = (t.linkKey || key).toString('hex');
    let payload = `{"KXV":8,"FN":${jsonString(fn)},"KY":${jsonString(ky)}}`;
    if (password) {
      const salt = crypto.randomBytes(16).toString('hex').toUpperCase();
      const cn = aesEncrypt(passwordKey(password, salt), Buffer.from(payload)).toString('base64url');
      payload = `{"KXV":8,"SL":"${salt}","CN":"${cn}"}`;
    }
    const payloadText = zlib.deflateRawSync(Buffer.from(payload), { level: 1 }).toString('base64url');

    let shortKey = null;
    let shortPass = '';
    let fragment = payloadText;
    if (short) {
      shortKey = keys.short || newKey();
      shortPass = randomText(10);
      await this.put(shortKey, 'url', aesEncrypt(passwordKey(shortPass, shortKey.address), Buffer.from(payloadText)));
      fragment = (t.linkPassword || shortPass) + shortKey.address;
    }

    let record = `{"KXV":8,"PK":${jsonString(t.pk ? t.pk(shareKey) : shareKey.text)},"FN":${jsonString(t.historyFn || fn)},` +
      `"KY":${jsonString(key.toString('hex'))},"SHPK":${jsonString(shortKey ? (t.shpk || shortKey).text : '')},` +
      `"SHPA":${jsonString(shortPass)}}`;
    const recipient = t.historyTo || this.user;
    const cipher = await encryptECIES(recipient.publicKey, Buffer.from(record), false);
    const historyBytes = Buffer.concat([cipher.iv, cipher.ephemeralPK, cipher.mac, cipher.cipherText].map((h) => Buffer.from(h, 'hex')));
    const historyUrl = await this.put(this.user, `0A1B2C3D_${Math.floor(Date.now() / 1000)}`, historyBytes);
    return {
      link: BASE + fragment,
      history: { url: historyUrl, userPrivateKey: this.user.text, deviceId: '0A1B2C3D' },
      fn, key: key.toString('hex'), parts, partSize, shortKey, shortPass, record,
    };
  }
}

// ---- running the receiver ------------------------------------------------------------------

// The receiver's answer, as the program would print it.
async function receive(req) {
  return { code: 0, answer: JSON.parse(JSON.stringify(await receiver.receive(req))) };
}

// The receiver as a program: one request on stdin, one answer on stdout.
function receiveByProgram(text) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(__dirname, 'korvex-receiver.js')], { cwd: __dirname });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    child.on('exit', (code) => {
      try {
        resolve({ code, answer: JSON.parse(out) });
      } catch (e) {
        reject(new Error(`receiver printed no JSON (exit ${code}): ${out} ${err}`));
      }
    });
    child.stdin.end(text);
  });
}

// Words of 2 to 12 random hex digits: compresses well, but still needs several parts after
// compression. The randomness comes in one call: a call per word costs seconds of CPU.
function compressibleText(n) {
  const random = crypto.randomBytes(n);
  const digits = Buffer.from('0123456789abcdef');
  const out = Buffer.alloc(n);
  let at = 0;
  let r = 0;  // a word of k bytes takes k + 1 random bytes and writes 2k + 1: r stays below n
  while (at < n) {
    const length = 1 + (random[r++] % 6);
    for (let i = 0; i < length; i++) {
      const b = random[r++];
      out[at++] = digits[b >> 4];
      if (at < n) out[at++] = digits[b & 15];
      if (at === n) return out;
    }
    out[at++] = 0x20;
  }
  return out;
}

async function main() {
  const { child: hub, origin } = await startHub();
  const info = JSON.parse((await request('GET', `${origin}/hub_info`)).body);
  const b = new Builder(origin, info.challenge_text);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'receiver-selftest-'));
  const outFile = path.join(dir, 'out');
  let passed = 0;
  let failed = 0;
  const report = (name, problem) => {
    if (problem) {
      failed++;
      console.log(`not ok - ${name}: ${problem}`);
    } else {
      passed++;
      console.log(`ok - ${name}`);
    }
  };

  // Key texts of every length that the shortest two's-complement form takes, each as "PK"
  // and as "SHPK": [what, scalars from, up to (excluded), characters].
  const P = (e) => 1n << BigInt(e);
  const keyForms = [
    ['66 characters, "00" then 8-f', P(255), N, 66],
    ['64 characters, top bit clear', P(248), P(255), 64],
    ['64 characters, "00" then 8-f (a scalar in [2^247, 2^248))', P(247), P(248), 64],
    ['62 characters', P(240), P(247), 62],
    ['4 characters, "00" then 8-f', 128n, 256n, 4],
    ['2 characters', 1n, 128n, 2],
  ];
  const twoKeysBetween = (lo, hi) => {
    const share = keyBetween(lo, hi);
    for (;;) {
      const short = keyBetween(lo, hi);
      if (short.hex !== share.hex) return { share, short };
    }
  };

  // Sound shares: the file comes back byte for byte and the answer describes the share.
  const sound = [
    {
      name: 'compressed, short link found through the hub info, history with its short key',
      data: compressibleText(3 * 1024 * 1024), opts: { compress: true, short: true, name: 'notes.txt' },
      req: { shortenerHubUrl: `${origin}/` }, expect: { form: 'short', compressed: true },
    },
    {
      name: 'random data, long link, history without short key',
      data: crypto.randomBytes(1100000), opts: { name: 'photo.png' },
      expect: { form: 'long', compressed: false, parts: 3, partSize: 524288 },
    },
    {
      name: 'over 25 MiB: 50 full parts of S div 50 bytes and a last one of 10',
      data: crypto.randomBytes(31457310), opts: { name: 'big.bin', short: true },
      req: { shortenerReadPrefix: `${origin}/read/` }, expect: { form: 'short', parts: 51, partSize: 629146 },
    },
    {
      name: 'one byte: one part stored in 32 bytes',
      data: Buffer.from('x'), opts: {}, expect: { parts: 1, size: 1, storedSize: 1 },
    },
    {
      name: 'password-wrapped payload with its password',
      data: crypto.randomBytes(1000), opts: { password: 'open sesame' },
      req: { password: 'open sesame' }, expect: { form: 'long', wrapped: true },
    },
    {
      name: 'a name with quote, backslash, control characters, "/" and non-ASCII letters',
      data: crypto.randomBytes(2000), opts: { name: 'a"b\\c\u0001\u001f\t/\u00e9\u2713\u007f.txt' },
      expect: { name: 'a"b\\c\u0001\u001f\t/\u00e9\u2713\u007f.txt' },
    },
    {
      name: 'recipe stored without DEFLATE, when told so',
      data: crypto.randomBytes(600000), opts: { t: { plainRecipe: true } },
      req: { uncompressedRecipe: true }, expect: { parts: 2 },
    },
    ...keyForms.map(([form, lo, hi, length]) => ({
      name: `"PK" and "SHPK" of ${form}`,
      data: crypto.randomBytes(1000), opts: { short: true, keys: twoKeysBetween(lo, hi) },
      req: { shortenerReadPrefix: `${origin}/read` }, expect: { form: 'short' }, keyLength: length,
    })),
  ];
  for (const c of sound) {
    try {
      const share = await b.share(c.data, c.opts);
      const { answer } = await receive({ link: share.link, base: BASE, outFile, history: share.history, ...(c.req || {}) });
      const problems = [];
      if (c.keyLength && [c.opts.keys.share, c.opts.keys.short].some((k) => k.text.length !== c.keyLength)) {
        problems.push(`the case made key texts of ${c.opts.keys.share.text.length} and ${c.opts.keys.short.text.length} characters`);
      }
      if (!answer.ok) problems.push(answer.error);
      else {
        const back = fs.readFileSync(outFile);
        if (!back.equals(c.data)) problems.push(`reassembled file differs (${back.length} of ${c.data.length} bytes)`);
        if (answer.sha256 !== crypto.createHash('sha256').update(c.data).digest('hex')) problems.push('sha256 differs');
        if (answer.size !== c.data.length) problems.push(`size ${answer.size}`);
        if (answer.name !== (c.opts.name || 'file.txt')) problems.push(`name ${JSON.stringify(answer.name)}`);
        for (const [k, v] of Object.entries(c.expect)) if (answer[k] !== v) problems.push(`${k} ${answer[k]}, expected ${v}`);
        if (answer.recipeUrl !== share.fn || answer.key !== share.key) problems.push('recipe URL or key differ');
        if (JSON.stringify(answer.history) !== share.record) problems.push(`history ${JSON.stringify(answer.history)}`);
        if (c.opts.short && (answer.shortPassword !== share.shortPass || answer.shortAddress !== share.shortKey.address)) problems.push('short link fields');
      }
      report(c.name, problems.join('; '));
    } catch (e) {
      report(c.name, e.stack);
    }
  }

  // Damaged shares: each one must be refused, for its own reason, leaving no output file.
  const other = newKey();
  const topBitKey = keyBetween(P(255), N);
  const damaged = [
    {
      name: 'a flipped byte in a stored part',
      t: { afterParts: ({ put, parts, partBytes }) => { const bad = Buffer.from(partBytes[1]); bad[100] ^= 1; return put(parts[1], bad); } },
      error: /^part 1: SHA-256 of the stored bytes/,
    },
    {
      name: 'a wrong part name in the recipe',
      t: { names: (names) => { names[1] = names[1].slice(0, 63) + (names[1][63] === '0' ? '1' : '0'); return names; } },
      error: /^part 1: GET .* answered 404/,
    },
    {
      name: 'a part stored under another part\'s name',
      t: { afterParts: ({ put, parts, partBytes }) => put(parts[0], partBytes[2]) },
      error: /^part 0: SHA-256/,
    },
    {
      name: 'a wrong key in the link',
      t: { linkKey: crypto.randomBytes(32) },
      error: /^recipe: (does not decrypt|raw inflate failed|not JSON)/,
    },
    {
      name: 'a middle part one byte short (correctly named)',
      t: { plainPart: (i, p) => (i === 0 ? p.subarray(1) : p) },
      error: /^part 0: 524304 stored bytes, a full part of 524288 is stored in 524320/,
    },
    {
      name: 'a recipe part size that is not the rule\'s',
      t: { partSize: 262144 },
      error: /^recipe: "PartSize" 262144, the part size for 1100000 bytes is 524288/,
    },
    {
      name: 'a recipe with blanks',
      t: { recipe: (r) => JSON.stringify(JSON.parse(r), null, 1) },
      error: /^recipe: not in the compact form/,
    },
    {
      name: 'recipe members out of order',
      t: { recipe: (r) => { const o = JSON.parse(r); return JSON.stringify({ Name: o.Name, PartSize: o.PartSize, Size: o.Size, Parts: o.Parts }); } },
      error: /^recipe: members .* in this order/,
    },
    {
      name: 'a recipe that escapes "/"',
      opts: { name: 'a/b.txt' }, t: { recipe: (r) => r.replace('a/b', 'a\\/b') },
      error: /^recipe: not in the compact form/,
    },
    {
      name: 'a recipe that writes a control character with lower-case hex',
      opts: { name: 'a\u001fb' }, t: { recipe: (r) => r.replace('\\u001F', '\\u001f') },
      error: /^recipe: not in the compact form/,
    },
    {
      name: 'a recipe "Size" one too large',
      t: { size: 1100001 },
      error: /^reassembled 1100000 bytes, the recipe says "Size" 1100001/,
    },
    {
      name: 'a recipe with a part not stored yet',
      t: { names: (names) => { names[2] = ''; return names; } },
      error: /^recipe: 1 of 3 parts not stored yet/,
    },
    {
      name: 'bytes after the end of the compressed data',
      data: compressibleText(100000), opts: { compress: true }, t: { stored: (s) => Buffer.concat([s, Buffer.from('trailing')]) },
      error: /bytes after the end of the DEFLATE data/,
    },
    {
      name: 'a recipe URL off the loopback',
      t: { fn: `http://hub.example.invalid/read/${other.address}/abcdef` },
      error: /^recipe URL: host hub\.example\.invalid is not loopback/,
    },
    {
      name: 'a short link with a wrong password',
      opts: { short: true }, t: { linkPassword: 'AAAAAAAAAA' }, req: { shortenerReadPrefix: `${origin}/read` },
      error: /^(short link "url" object: does not decrypt|link payload)/,
    },
    {
      name: 'a wrapped payload and no password',
      opts: { password: 'secret' },
      error: /^wrapped payload: the link needs a password/,
    },
    {
      name: 'a wrapped payload and a wrong password',
      opts: { password: 'secret' }, req: { password: 'Secret' },
      error: /^(wrapped payload "CN": does not decrypt|link payload)/,
    },
    {
      name: 'a history record for another user',
      t: { historyTo: other },
      error: /^history: ECIES decryption with the user's key failed/,
    },
    {
      name: 'a history record naming another recipe',
      t: { historyFn: `${origin}/read/${other.address}/abcdef` },
      error: /^history record: "FN"/,
    },
    {
      name: 'a history "PK" padded with "00" although its top bit is clear',
      t: { pk: () => `00${newKey((k) => k[0] >= 1 && k[0] < 0x80).hex}` },
      error: /^history record "PK": 66 characters beginning "00[0-7][0-9a-f]" is not the shortest/,
    },
    {
      name: 'a history "PK" padded to 64 characters with "00" although its top bit is clear',
      opts: { keys: { share: keyBetween(P(240), P(247)) } }, t: { pk: (k) => `00${k.text}` },
      error: /^history record "PK": 64 characters beginning "00[0-7][0-9a-f]" is not the shortest/,
    },
    {
      name: 'a history "PK" of a scalar in [2^247, 2^248) without its "00"',
      opts: { keys: { share: keyBetween(P(247), P(248)) } }, t: { pk: (k) => k.text.slice(2) },
      error: /^history record "PK": 62 characters beginning "[89a-f][0-9a-f]{3}" is not the shortest/,
    },
    {
      name: 'a history "SHPK" whose top bit is set, without its "00"',
      opts: { short: true, keys: { short: topBitKey } }, t: { shpk: { text: topBitKey.text.slice(2) } },
      req: { shortenerReadPrefix: `${origin}/read` },
      error: /^history record "SHPK": 64 characters beginning "[89a-f][0-9a-f]{3}" is not the shortest/,
    },
    {
      name: 'a history "PK" of another key',
      t: { pk: () => other.text },
      error: /^history record: "PK" owns/,
    },
    {
      name: 'a history "SHPK" that does not own the short link',
      opts: { short: true }, t: { shpk: other }, req: { shortenerReadPrefix: `${origin}/read` },
      error: /^history record: "SHPK" owns/,
    },
  ];
  for (const c of damaged) {
    try {
      const share = await b.share(c.data || crypto.randomBytes(1100000), { ...(c.opts || {}), t: c.t || {} });
      fs.writeFileSync(outFile, 'left over');
      const { answer } = await receive({ link: share.link, base: BASE, outFile, history: share.history, ...(c.req || {}) });
      let problem = '';
      if (answer.ok) problem = 'accepted';
      else if (!c.error.test(answer.error)) problem = `refused for another reason: ${answer.error}`;
      else if (fs.existsSync(outFile)) problem = 'left its output file';
      report(`refuses ${c.name}`, problem);
    } catch (e) {
      report(`refuses ${c.name}`, e.stack);
    }
  }

  // A link that only looks like one.
  for (const [name, req, error] of [
    ['a link without its base', { link: 'https://other.example/#abc', base: BASE }, /^link: does not start with the base/],
    ['a payload that is not base64url', { link: `${BASE}abc+def` }, /^link payload: not base64url/],
    ['a payload that is not DEFLATE', { link: `${BASE}${Buffer.from('plain text').toString('base64url')}` }, /^link payload: raw inflate failed/],
  ]) {
    const { answer } = await receive(req);
    report(`refuses ${name}`, answer.ok ? 'accepted' : error.test(answer.error) ? '' : `refused for another reason: ${answer.error}`);
  }

  // The receiver as a program: the answer on stdout, exit 0 for a share it judged, whether
  // it took it or not, and 2 for a request it cannot read.
  const asProgram = async (name, judge) => {
    try {
      report(`as a program: ${name}`, await judge());
    } catch (e) {
      report(`as a program: ${name}`, e.stack);
    }
  };
  await asProgram('a sound short link', async () => {
    const data = crypto.randomBytes(5000);
    const share = await b.share(data, { short: true });
    const { code, answer } = await receiveByProgram(JSON.stringify({ link: share.link, base: BASE, outFile, history: share.history, shortenerHubUrl: origin }));
    if (code !== 0 || !answer.ok) return `exit ${code}: ${JSON.stringify(answer).slice(0, 500)}`;
    return fs.readFileSync(outFile).equals(data) && JSON.stringify(answer.history) === share.record ? '' : 'the file or the history differ';
  });
  await asProgram('a refused link exits 0', async () => {
    const { code, answer } = await receiveByProgram(JSON.stringify({ link: `${BASE}abc+def` }));
    return code === 0 && answer.ok === false && /^link payload/.test(answer.error) ? '' : `exit ${code}: ${JSON.stringify(answer)}`;
  });
  for (const [name, text] of [['a request that is no object', JSON.stringify('not an object')], ['a request that is no JSON', '{"link": ']]) {
    await asProgram(`${name} exits 2`, async () => {
      const { code, answer } = await receiveByProgram(text);
      return code === 2 && answer.ok === false && /^request: /.test(answer.error) ? '' : `exit ${code}: ${JSON.stringify(answer)}`;
    });
  }

  fs.rmSync(dir, { recursive: true, force: true });
  hub.stdin.end();
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed ? 1 : 0;
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
