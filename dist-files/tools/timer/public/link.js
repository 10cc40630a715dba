// How a tool's pages talk to Dorivo and to each other. Every page of a tool listens on one event
// stream; the dock page is the one that knows the whole state, and the other pages ask it after
// every (re)connection. Messages go out one at a time per path, so they arrive in the order they
// were made, and what piles up while one is on its way leaves together as the next message.
// The pen and the timer carry the same copy of this file (each tool lives on an origin of its own).
"use strict";
(function () {
  const LIMIT = 60000;  // the channel takes 65536 bytes; what is left is room for the envelope

  function randomId() {
    const bytes = new Uint8Array(8);
    crypto.getRandomValues(bytes);
    let text = "";
    for (const b of bytes) text += "abcdefghijklmnopqrstuvwxyz234567"[b & 31];
    return text;
  }

  // An EventSource that comes back by itself. The browser retries on its own after a network error,
  // but not after an HTTP error answer (Dorivo busy or restarting, the tool switched off): then it
  // is opened again after `retryMs`. `onState(true)` comes with every (re)opening.
  function listen(path, handlers, onState, retryMs) {
    let source = null;
    let timer = 0;
    let open = false;
    function start() {
      timer = 0;
      source = new EventSource(path);
      source.addEventListener("open", () => {
        open = true;
        onState(true);
      });
      for (const name of Object.keys(handlers)) {
        source.addEventListener(name, (event) => {
          let data;
          try {
            data = JSON.parse(event.data);
          } catch (_) {
            return;  // not ours
          }
          if (data !== null && typeof data === "object") handlers[name](data);
        });
      }
      source.addEventListener("error", () => {
        if (open) {
          open = false;
          onState(false);
        } else if (source.readyState === EventSource.CLOSED) {
          onState(false);
        }
        if (source.readyState === EventSource.CLOSED && !timer) {
          source.close();
          timer = setTimeout(start, retryMs + Math.floor(Math.random() * 1000));
        }
      });
    }
    start();
    return { isOpen: () => open };
  }

  // The size of a value as JSON text, close enough for ASCII payloads.
  const sizeOf = (value) => JSON.stringify(value).length;

  // One path to post to, one message at a time. `envelope()` gives the fields every message
  // carries; ops queued for the same addressee are packed into one message up to LIMIT; a "seg"
  // op (points of a stroke) that does not fit is split, and consecutive segs of one stroke merge.
  class Outbox {
    constructor(path, envelope, canSend) {
      this.path = path;
      this.envelope = envelope;
      this.canSend = canSend;
      this.queue = [];
      this.busy = false;
      this.onAnswer = null;  // (status) after every post; 0 when it never got an answer
    }

    send(ops, to) {
      if (!this.canSend()) return false;
      for (const op of ops) this.queue.push({ to: to || "", op });
      this.pump();
      return true;
    }

    clear() {
      this.queue.length = 0;
    }

    pump() {
      if (this.busy || this.queue.length === 0) return;
      if (!this.canSend()) {
        this.queue.length = 0;
        return;
      }
      const message = this.take();
      if (message.ops.length === 0) return this.pump();
      this.busy = true;
      fetch(this.path, { method: "POST", headers: { "Content-Type": "application/json" },
                         body: JSON.stringify(message), cache: "no-store", credentials: "same-origin" })
        .then((answer) => answer.status, () => 0)
        .then((status) => {
          this.busy = false;
          if (this.onAnswer) this.onAnswer(status);
          this.pump();
        });
    }

    take() {
      const to = this.queue[0].to;
      const message = Object.assign({}, this.envelope(), { ops: [] });
      if (to) message.to = to;
      let size = sizeOf(message);
      while (this.queue.length && this.queue[0].to === to) {
        const op = this.queue[0].op;
        const last = message.ops[message.ops.length - 1];
        if (op.t === "seg" && last && last.t === "seg" && last.id === op.id) {
          const extra = fitPoints(op.p, LIMIT - size);
          for (let i = 0; i < extra; i++) last.p.push(op.p[i]);
          size += sizeOf(op.p.slice(0, extra));
          if (extra === op.p.length) {
            this.queue.shift();
            continue;
          }
          this.queue[0].op = Object.assign({}, op, { p: op.p.slice(extra) });
          break;
        }
        const length = sizeOf(op) + 1;
        if (size + length <= LIMIT) {
          message.ops.push(op);
          size += length;
          this.queue.shift();
          continue;
        }
        if (op.t === "seg") {
          const head = Object.assign({}, op, { p: [] });
          const room = LIMIT - size - sizeOf(head) - 1;
          const fit = fitPoints(op.p, room);
          if (fit > 0) {
            head.p = op.p.slice(0, fit);
            message.ops.push(head);
            this.queue[0].op = Object.assign({}, op, { p: op.p.slice(fit) });
          } else if (message.ops.length === 0) {
            this.queue.shift();  // can't happen with sane points; never loop on it
          }
          break;
        }
        if (message.ops.length === 0) this.queue.shift();  // one op over the limit: dropped
        break;
      }
      return message;
    }
  }

  // How many numbers from the front of `points` (whole triples) fit in `room` characters.
  function fitPoints(points, room) {
    let used = 0;
    let count = 0;
    while (count + 2 < points.length) {
      const next = String(points[count]).length + String(points[count + 1]).length +
                   String(points[count + 2]).length + 3;
      if (used + next > room) break;
      used += next;
      count += 3;
    }
    return count;
  }

  function post(path, message) {
    return fetch(path, { method: "POST", headers: { "Content-Type": "application/json" },
                         body: JSON.stringify(message), cache: "no-store", credentials: "same-origin" })
      .then((answer) => answer.status, () => 0);
  }

  window.ToolLink = { randomId, listen, Outbox, post, LIMIT };
})();
