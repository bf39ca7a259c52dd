// altcha-lib's side of the challenge round trips, one operation per run, for
// tests/guard/test_altcha_lib.py. The library's v1 API is the widget's
// SHA-256 protocol.
//   node altcha_lib.mjs solve CHALLENGE_JSON             payload (base64) of a solution
//   node altcha_lib.mjs verify SECRET PAYLOAD            "true" or "false"
//   node altcha_lib.mjs create SECRET LIST EXPIRES MAXNUMBER [noexpiry]
//                                                        a challenge JSON
// Exits 3 with a plain message on a Node.js older than the library needs.
const major = Number(process.versions.node.split('.')[0]);
if (major < 20) {
  console.error(`altcha-lib needs Node.js 20 or later; this is ${process.version} ` +
                `(Debian 12's own nodejs is 18)`);
  process.exit(3);
}

const { createChallenge, solveChallenge, verifySolution } = await import('altcha-lib/v1');

const [operation, ...args] = process.argv.slice(2);
if (operation === 'solve') {
  const challenge = JSON.parse(args[0]);
  const { promise } = solveChallenge(challenge.challenge, challenge.salt, challenge.algorithm,
                                     challenge.maxnumber);
  const solution = await promise;
  if (solution === null) {
    console.error('no number up to maxnumber solves the challenge');
    process.exit(1);
  }
  // The payload exactly as the widget builds it for this protocol.
  console.log(btoa(JSON.stringify({
    algorithm: challenge.algorithm,
    challenge: challenge.challenge,
    number: solution.number,
    salt: challenge.salt,
    signature: challenge.signature,
    took: solution.took + 0.5,
  })));
} else if (operation === 'verify') {
  console.log(String(await verifySolution(args[1], args[0], true)));
} else if (operation === 'create') {
  const [secret, list, expires, maxnumber, noExpiry] = args;
  const options = { hmacKey: secret, maxnumber: Number(maxnumber), params: { list } };
  if (noExpiry !== 'noexpiry') {
    options.expires = new Date(Number(expires) * 1000);
  }
  console.log(JSON.stringify(await createChallenge(options)));
} else {
  console.error('usage: node altcha_lib.mjs solve|verify|create ...');
  process.exit(2);
}
