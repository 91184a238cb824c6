'use strict';
// Node 18 (Debian 12) has Web Crypto only under require('crypto'); the peer libraries'
// random sources look for it on globalThis when they load, so require this first.
if (!globalThis.crypto) globalThis.crypto = require('crypto').webcrypto;
