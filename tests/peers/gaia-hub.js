// A small Gaia hub for tests, on 127.0.0.1 only. Prints "PORT <n>" once it listens and
// exits when its stdin closes, or after --lifetime seconds (default 600).
//
//   GET  /hub_info                     challenge text and read URL prefix (ends in "/")
//   POST /store/<address>/<name>       needs "Authorization: bearer v1:<ES256K JWT>"; the
//                                      token must verify (jsontokens) with its "iss" key,
//                                      that key's address (@stacks/encryption) must be
//                                      <address> (else 403), "gaiaChallenge" and "hubUrl"
//                                      must match this hub (else 401); answers 202 with
//                                      {"publicURL": ...}
//   GET  /read/<address>/<name>        the stored bytes, or 404
//
// Control (never recorded):
//   POST /_control/fault   {"path": "/store/A/N", "actions": [...]} queues actions that the
//                          next requests to that path take, one each, before the normal work;
//                          {"pattern": "<regular expression>", "actions": [...]} queues them
//                          for the next requests to any path it matches (after exact paths):
//                          a number N answers status N; {"status": N, "body": "..."} answers
//                          that; {"accept": N} does the normal work but answers status N;
//                          "close" reads the request and closes without a status line;
//                          "stall" reads the request and never answers; "hold" reads
//                          only the request's head, then nothing more, and never answers:
//                          the client is left inside its upload (recorded with status 0
//                          as its head arrives).
//   GET  /_control/requests  every request so far: [{method, path, status, length}]
//   GET  /_control/refused_port  {"port": n}: a loopback port on which nothing listens
//   POST /_control/reset     forgets objects, faults and records
'use strict';
require('./webcrypto');
const http = require('http');
const net = require('net');
const { TokenVerifier, decodeToken } = require('jsontokens');
const { publicKeyToBtcAddress } = require('@stacks/encryption');

const CHALLENGE = JSON.stringify(['gaiahub', '0', 'inkory-test-hub', 'blockstack_storage_please_sign']);
const MAX_UPLOAD = 64 * 1024 * 1024;

let lifetime = 600;
for (let i = 2; i < process.argv.length; i++) {
  if (process.argv[i] === '--lifetime') lifetime = Number(process.argv[++i]);
}

let origin = '';
let objects = new Map();
let faults = new Map();
let patterns = [];
let records = [];

// Every answer closes its connection: a client that pooled it would otherwise write its next
// request into a socket that this server drops after a few idle seconds.
function answer(res, status, body, type = 'application/json') {
  const bytes = Buffer.isBuffer(body) ? body : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': bytes.length, Connection: 'close' });
  res.end(bytes);
}

function readPrefix() {
  return `${origin}/read/`;
}

// Why a token may not write into a bucket; null when it may.
function refuse(authorization, address) {
  const m = /^bearer v1:(.+)$/i.exec(authorization || '');
  if (!m) return [401, 'missing bearer v1 token'];
  const token = m[1];
  let payload;
  try {
    payload = decodeToken(token).payload;
  } catch (e) {
    return [401, 'token does not decode'];
  }
  if (typeof payload !== 'object' || typeof payload.iss !== 'string') return [401, 'no iss'];
  let valid = false;
  try {
    valid = new TokenVerifier('ES256K', payload.iss).verify(token);
  } catch (e) {
    valid = false;
  }
  if (!valid) return [401, 'signature does not verify'];
  if (payload.gaiaChallenge !== CHALLENGE) return [401, 'wrong challenge'];
  if (payload.hubUrl !== origin) return [401, 'wrong hub url'];
  let owner;
  try {
    owner = publicKeyToBtcAddress(payload.iss);
  } catch (e) {
    return [401, 'iss is not a public key'];
  }
  if (owner !== address) return [403, 'token key does not own this bucket'];
  return null;
}

function control(req, res, path, body) {
  if (req.method === 'POST' && path === '/_control/fault') {
    const { path: target, pattern, actions } = JSON.parse(body.toString('utf8'));
    if (pattern !== undefined) patterns.push({ re: new RegExp(pattern), queue: actions.slice() });
    else faults.set(target, (faults.get(target) || []).concat(actions));
    return answer(res, 200, {});
  }
  if (req.method === 'GET' && path === '/_control/requests') return answer(res, 200, records);
  if (req.method === 'POST' && path === '/_control/reset') {
    objects = new Map();
    faults = new Map();
    patterns = [];
    records = [];
    return answer(res, 200, {});
  }
  if (req.method === 'GET' && path === '/_control/refused_port') {
    const probe = net.createServer();
    return probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => answer(res, 200, { port }));
    });
  }
  return answer(res, 404, { error: 'unknown control' });
}

// The next scripted action for a path, taken from its queue (exact path first); with
// only = a value, taken only when it is that value.
function nextAction(path, only) {
  const queue = faults.get(path);
  if (queue && queue.length) return only === undefined || queue[0] === only ? queue.shift() : undefined;
  const match = patterns.find((p) => p.queue.length && p.re.test(path));
  if (!match) return undefined;
  return only === undefined || match.queue[0] === only ? match.queue.shift() : undefined;
}

// A "hold" takes effect before the body is read: the request stays paused, so that the
// client's upload stops in the middle once the socket buffers are full.
function hold(req) {
  const path = req.url.split('?')[0];
  if (path.startsWith('/_control/') || nextAction(path, 'hold') === undefined) return false;
  records.push({ method: req.method, path, status: 0, length: 0 });
  req.pause();
  return true;
}

function handle(req, res, body) {
  const path = req.url.split('?')[0];
  if (path.startsWith('/_control/')) return control(req, res, path, body);

  const record = { method: req.method, path, status: 0, length: body.length };
  records.push(record);
  const send = (status, content, type) => {
    record.status = status;
    answer(res, status, content, type);
  };

  let acceptStatus = 202;
  const action = nextAction(path);
  if (typeof action === 'number') return send(action, { error: `scripted ${action}` });
  if (action === 'close') return req.socket.destroy();
  if (action === 'stall') return undefined;
  if (action && typeof action === 'object') {
    if (action.accept) acceptStatus = action.accept;
    else return send(action.status, action.body || '', 'text/plain');
  }

  if (req.method === 'GET' && path === '/hub_info') {
    return send(200, { challenge_text: CHALLENGE, latest_auth_version: 'v1', read_url_prefix: readPrefix() });
  }
  let m = /^\/store\/([^/]+)\/(.+)$/.exec(path);
  if (req.method === 'POST' && m) {
    const [, address, name] = m;
    const why = refuse(req.headers.authorization, address);
    if (why) return send(why[0], { error: why[1] });
    objects.set(`${address}/${name}`, { bytes: body, type: req.headers['content-type'] || '' });
    return send(acceptStatus, { publicURL: `${readPrefix()}${address}/${name}`, etag: `"${body.length}"` });
  }
  m = /^\/read\/([^/]+)\/(.+)$/.exec(path);
  if (req.method === 'GET' && m) {
    const object = objects.get(`${m[1]}/${m[2]}`);
    if (!object) return send(404, 'not found', 'text/plain');
    return send(200, object.bytes, object.type || 'application/octet-stream');
  }
  return send(404, { error: 'no such route' });
}

const server = http.createServer((req, res) => {
  if (hold(req)) return;
  const chunks = [];
  let size = 0;
  req.on('data', (chunk) => {
    size += chunk.length;
    if (size > MAX_UPLOAD) {
      answer(res, 413, { error: 'too large' });
      req.socket.destroy();
      return;
    }
    chunks.push(chunk);
  });
  req.on('end', () => {
    if (size > MAX_UPLOAD) return;
    try {
      handle(req, res, Buffer.concat(chunks));
    } catch (e) {
      answer(res, 500, { error: String(e && e.message) });
    }
  });
});

server.listen(0, '127.0.0.1', () => {
  origin = `http://127.0.0.1:${server.address().port}`;
  process.stdout.write(`PORT ${server.address().port}\n`);
});

process.stdin.on('end', () => process.exit(0));
process.stdin.on('close', () => process.exit(0));
process.stdin.resume();
setTimeout(() => process.exit(0), lifetime * 1000);
