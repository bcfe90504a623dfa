"use strict";
// Slows password guessing. After `free` failed logins from one address,
// every further login from it is answered only after a delay that doubles
// with each failure (up to `maxDelayMs`), one attempt after the other: a
// client that opens many sessions at once gains nothing. A good password
// still logs in, after the delay, and clears the address. An address
// that has been quiet for `forgetMs` starts afresh. The episode is logged
// once when it begins and once when it ends, with its count.

class LoginGuard {
    constructor(say, { free = 5, baseDelayMs = 1000, maxDelayMs = 30000, forgetMs = 600000, maxWaiting = 50,
        maxAddresses = 10000 } = {}) {
        this.say = say;              // (kind, address, count) => void; kind "slowed" or "ended"
        this.free = free;
        this.baseDelayMs = baseDelayMs;
        this.maxDelayMs = maxDelayMs;
        this.forgetMs = forgetMs;
        this.maxWaiting = maxWaiting;
        this.maxAddresses = maxAddresses;
        this.byAddress = new Map();  // address -> { failures, next, waiting, last, slowed }
    }

    entry(address) {
        let e = this.byAddress.get(address);
        const now = Date.now();
        if (e && now - e.last > this.forgetMs && e.waiting === 0) {
            this.end(address, e);
            e = null;
        }
        if (!e) {
            if (this.byAddress.size >= this.maxAddresses) this.sweep(now);
            e = { failures: 0, next: 0, waiting: 0, last: now, slowed: false };
            this.byAddress.set(address, e);
        }
        return e;
    }

    end(address, e) {
        if (e.slowed) this.say("ended", address, e.failures);
        this.byAddress.delete(address);
    }

    sweep(now) {
        for (const [address, e] of this.byAddress) {
            if (e.waiting === 0 && (now - e.last > this.forgetMs || e.failures === 0)) this.end(address, e);
        }
    }

    // The delay before the answer to an attempt from the address: 0 while
    // it has failed fewer than `free` times. Returns -1 when too many
    // attempts wait already (the caller refuses at once).
    delayFor(address) {
        const e = this.entry(address);
        if (e.failures < this.free) return 0;
        if (e.waiting >= this.maxWaiting) return -1;
        const step = Math.min(this.maxDelayMs, this.baseDelayMs * 2 ** Math.min(20, e.failures - this.free));
        const now = Date.now();
        e.next = Math.max(now, e.next) + step;
        return e.next - now;
    }

    // Runs check(done) for a login from the address, its answer delayed as
    // the address has earned; done(ok) reports the outcome.
    attempt(address, check, answer) {
        const delay = this.delayFor(address);
        if (delay < 0) {
            answer(false, true);
            return;
        }
        const e = this.entry(address);
        ++e.waiting;
        const run = () => check((ok) => {
            --e.waiting;
            e.last = Date.now();
            if (ok) {
                this.end(address, e);
            } else {
                ++e.failures;
                if (e.failures === this.free && !e.slowed) {
                    e.slowed = true;
                    this.say("slowed", address, e.failures);
                }
            }
            answer(ok, false);
        });
        if (delay > 0) setTimeout(run, delay).unref(); else run();
    }
}

module.exports = { LoginGuard };
