// A stand-in for the web browser with the Blockstack authenticator in it, for the
// end-to-end run of the real program. A test registers it, in a private XDG home, as the
// default handler of http and https links; the program's sign-in page then opens here:
//
//   node signin-authenticator.js '<sign-in page>/auth?authRequest=<token>'
//
// It accepts only a page on a loopback host (it fetches nothing), checks the request
// with @stacks/auth verifyAuthRequest (signature, issuer, dates, redirect on the app's
// domain), makes a fresh user key and app key and answers with makeAuthResponse: the
// app key encrypted to the request's transit key (public_keys[0]), hubUrl from
// AUTHENTICATOR_HUB_URL, the payload segment raw-deflated as the program receives it.
// The answer goes back the way a browser sends it: `xdg-open` on
// "ostrelinkory://signin/?authResponse=<token>", which starts the program's registered
// handler.
//
// Environment:
//   AUTHENTICATOR_HUB_URL  required: the hub written into the answer
//   AUTHENTICATOR_LOG      optional: a file that receives JSON lines: per request
//                          {ok: true, appPrivateKey, userPrivateKey, transitPublicKey,
//                          domain, redirect} once the answer is made, then
//                          {ok: true, delivered: true} once xdg-open has handed it over
//                          and exited 0; {ok: false, error} on any refusal. The keys are
//                          throw-away test keys; the file belongs to the test's
//                          temporary folder.
// Exits 0 once xdg-open has handed the answer over, 1 on any refusal.
'use strict';
require('./webcrypto');
const fs = require('fs');
const zlib = require('zlib');
const { spawnSync } = require('child_process');
const { decodeToken } = require('jsontokens');
const { verifyAuthRequest, makeAuthResponse } = require('@stacks/auth');
const { makeECPrivateKey } = require('@stacks/encryption');

const ANSWER_PREFIX = 'ostrelinkory://signin/?authResponse=';

function log(entry) {
  const file = process.env.AUTHENTICATOR_LOG;
  if (file) fs.appendFileSync(file, `${JSON.stringify(entry)}\n`, { mode: 0o600 });
}

function refuse(message) {
  throw new Error(message);
}

function isLoopback(host) {
  return host === 'localhost' || host === '[::1]' || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}

// The signature covers the JSON form; only the payload segment travels deflated.
function deflatePayload(token) {
  const [header, payload, signature] = token.split('.');
  const json = Buffer.from(payload, 'base64url');
  return [header, zlib.deflateRawSync(json).toString('base64url'), signature].join('.');
}

async function answer(pageText) {
  let page;
  try {
    page = new URL(pageText);
  } catch (e) {
    refuse(`not a URL: ${JSON.stringify(pageText)}`);
  }
  if (page.protocol !== 'http:' || !isLoopback(page.hostname)) refuse(`not a loopback sign-in page: ${pageText}`);
  if (!page.pathname.endsWith('/auth')) refuse(`not the authenticator's /auth page: ${page.pathname}`);
  const request = page.searchParams.get('authRequest');
  if (!request) refuse('no authRequest in the page address');
  if (!(await verifyAuthRequest(request))) refuse('the sign-in request does not verify');
  const payload = decodeToken(request).payload;
  if (!Array.isArray(payload.public_keys) || payload.public_keys.length !== 1) refuse('the request has no single transit key');
  const hubUrl = process.env.AUTHENTICATOR_HUB_URL;
  if (!hubUrl) refuse('AUTHENTICATOR_HUB_URL is not set');

  const transitPublicKey = payload.public_keys[0];
  const userPrivateKey = makeECPrivateKey();
  const appPrivateKey = makeECPrivateKey();
  const token = await makeAuthResponse(
    userPrivateKey,
    {},
    { email: null, profileUrl: null },
    null,
    appPrivateKey,
    undefined,
    transitPublicKey,
    hubUrl,
  );
  log({
    ok: true,
    appPrivateKey,
    userPrivateKey,
    transitPublicKey,
    domain: payload.domain_name,
    redirect: payload.redirect_uri,
  });
  const opened = spawnSync('xdg-open', [ANSWER_PREFIX + deflatePayload(token)], { stdio: 'inherit', timeout: 30000 });
  if (opened.status !== 0) refuse(`xdg-open answered ${opened.status}${opened.error ? ` (${opened.error.message})` : ''}`);
  log({ ok: true, delivered: true });
}

answer(process.argv[2] || '')
  .then(() => process.exit(0))
  .catch((e) => {
    log({ ok: false, error: String(e && e.message) });
    process.stderr.write(`signin-authenticator: ${e && e.message}\n`);
    process.exit(1);
  });
