// Proof of work of a registration: the first nonce whose SHA-256 of "prefix + decimal nonce" starts
// with POW_BITS zero bits.

const POW_BITS = 18;
const POW_SLICE = 1500;
const POW_PREFIX = 'mirel-pow:v1:';

// Gives the page's event loop a turn (painting, input, other tasks) between two slices. A chain of
// zero-delay timers is clamped by the engine to several milliseconds per step after a few levels
// of nesting, and a MessageChannel message travels through another process; a message posted to
// this window is a local task of its own with neither cost.
const YIELD_TOKEN = 'mirel-pow-yield';
const yieldWaiters = [];
window.addEventListener('message', event => {
  if (event.source !== window || event.data !== YIELD_TOKEN)
    return;
  const resume = yieldWaiters.shift();
  if (resume)
    resume();
});

function yieldToEventLoop() {
  return new Promise(resolve => {
    yieldWaiters.push(resolve);
    window.postMessage(YIELD_TOKEN, '*');
  });
}

// Searches "prefix + decimal nonce" in order. The message's last block stays laid out in `w`
// between attempts. Within a run of ten nonces only the last digit changes, and only one word of
// the block with it: the rounds before that word and the schedule words that do not depend on it
// are computed once per run (`prepare`), and each attempt adds one to that word and does the rest.
// Whole blocks of the prefix are hashed once. A digest whose first word shows enough zero bits
// is confirmed with sha256bytes and leadingZeroBits, so the fast path can only skip work, never
// decide.
class PowSearch {
  constructor(prefix) {
    this.prefixText = prefix;
    this.prefix = utf8.encode(prefix);
    this.nonce = 0;
    this.midstate = new Int32Array(SHA256_IV);
    this.w = new Int32Array(64);
    const fullBlocks = this.prefix.length >>> 6;
    for (let i = 0; i < fullBlocks; i++) {
      loadBlockWords(this.w, this.prefix, i * 64);
      sha256Block(this.midstate, this.w);
    }
    this.base = fullBlocks * 64;
    this.tailLength = this.prefix.length - this.base;
    this.block = new Uint8Array(64);
    this.block.set(this.prefix.subarray(this.base));
    this.startVars = new Int32Array(8);
    this.vars = new Int32Array(8);
    this.fits = false;
    this.digitsAt = 0;
    this.lastByte = 0;
    this.lastWord = 0;
    this.lastShift = 0;
    this.scheduleFrom = 16;
    this.layout();
  }

  // Writes the current nonce, the padding and the length into the last block, and computes what
  // stays the same until the next carry out of the last digit.
  layout() {
    const digits = String(this.nonce);
    const used = this.tailLength + digits.length;
    this.fits = used + 9 <= 64;
    if (!this.fits)
      return;
    const block = this.block;
    block.fill(0, this.tailLength);
    for (let i = 0; i < digits.length; i++)
      block[this.tailLength + i] = digits.charCodeAt(i);
    block[used] = 0x80;
    const bits = (this.base + used) * 8;
    const bitsHigh = Math.floor(bits / 0x100000000);
    const bitsLow = bits >>> 0;
    block[56] = bitsHigh >>> 24;
    block[57] = (bitsHigh >>> 16) & 0xff;
    block[58] = (bitsHigh >>> 8) & 0xff;
    block[59] = bitsHigh & 0xff;
    block[60] = bitsLow >>> 24;
    block[61] = (bitsLow >>> 16) & 0xff;
    block[62] = (bitsLow >>> 8) & 0xff;
    block[63] = bitsLow & 0xff;
    loadBlockWords(this.w, block, 0);
    this.digitsAt = this.tailLength;
    this.lastByte = used - 1;
    this.lastWord = (used - 1) >>> 2;
    this.lastShift = 24 - 8 * ((used - 1) & 3);
    // The first schedule word that reads the last digit's word (word t reads words t - 2, t - 7,
    // t - 15 and t - 16); the words before it stay the same while only that digit changes.
    let scheduleFrom = 16;
    while (![2, 7, 15, 16].includes(scheduleFrom - this.lastWord))
      scheduleFrom++;
    this.scheduleFrom = scheduleFrom;
    this.prepare();
  }

  // Moves from a nonce ending in 9 to the next one. The carry runs through the digits in the
  // block; only a new leading digit needs a new layout.
  carry() {
    this.nonce++;
    if (!this.fits) {
      this.layout();
      return;
    }
    // Attempts move the last digit in `w` only; in the block it is still the run's first one.
    const block = this.block;
    block[this.lastByte] = 57;
    let at = this.lastByte;
    while (at >= this.digitsAt && block[at] === 57) {
      block[at] = 48;
      at--;
    }
    if (at < this.digitsAt) {
      this.layout();
      return;
    }
    block[at]++;
    loadBlockWords(this.w, block, 0, at >>> 2, this.lastWord + 1);
    this.prepare();
  }

  // Computes what stays the same while only the last digit changes: the schedule words before
  // `scheduleFrom`, and the rounds before the digit's word.
  prepare() {
    sha256Schedule(this.w, 16, this.scheduleFrom);
    sha256Rounds(this.midstate, this.w, 0, this.lastWord, this.startVars);
  }

  confirm(nonce) {
    return leadingZeroBits(sha256bytes(utf8.encode(this.prefixText + nonce))) >= POW_BITS;
  }

  // Tries `count` nonces from the current one. Answers the first that qualifies, or -1 after
  // moving past all of them.
  run(count) {
    const w = this.w;
    const vars = this.vars;
    const topBits = Math.min(POW_BITS, 32);
    const h0 = this.midstate[0];
    let nonce = this.nonce;
    let startVars = this.startVars;
    let lastWord = this.lastWord;
    let scheduleFrom = this.scheduleFrom;
    let increment = 1 << this.lastShift;
    let fits = this.fits;
    for (let i = 0; i < count; i++) {
      if (fits) {
        sha256Schedule(w, scheduleFrom);
        sha256Rounds(startVars, w, lastWord, 64, vars);
        const top = (h0 + vars[0]) | 0;
        if (Math.clz32(top) >= topBits && this.confirm(nonce)) {
          this.nonce = nonce;
          return nonce;
        }
      } else if (this.confirm(nonce)) {
        this.nonce = nonce;
        return nonce;
      }
      if (nonce % 10 === 9) {
        this.nonce = nonce;
        this.carry();
        nonce = this.nonce;
        fits = this.fits;
        lastWord = this.lastWord;
        scheduleFrom = this.scheduleFrom;
        increment = 1 << this.lastShift;
      } else {
        nonce++;
        w[lastWord] = (w[lastWord] + increment) | 0;
      }
    }
    this.nonce = nonce;
    return -1;
  }
}

async function solvePow(username) {
  const search = new PowSearch(POW_PREFIX + username + ':');
  for (;;) {
    const nonce = search.run(POW_SLICE);
    if (nonce >= 0)
      return nonce;
    await yieldToEventLoop();
  }
}
