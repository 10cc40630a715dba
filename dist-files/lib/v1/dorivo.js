// Dorivo's page library, version 1. Dorivo serves this one file to the pages of every tool, on
// the tool's own origin, as "/__vaskel/lib/v1/dorivo.js" (and to the paired iPad through the
// relay), so a tool carries no copy of it:
//
//   <script src="/__vaskel/lib/v1/dorivo.js"></script>
//
// It gives `window.Dorivo`:
//
//   const link = Dorivo.connect({
//     role: "dock",              // "dock": the page that holds the tool's state; "ipad": the tool's
//                                // iPad page; anything else ("view"): a page that shows the state
//     state: () => ops,          // the whole state as a list of ops, for a page that asks (a dock
//                                // answers every page; any other page only a dock)
//     received: (ops, message),  // ops from the tool's other pages (on the iPad: from the dock)
//     fromIpad: (ops, message),  // PC pages: ops the iPad sent
//     actions: { id: () => {} }, // hotkey actions by id (or one function given the id)
//     onChange: (link) => {},    // the connection, the iPad's or the dock's presence changed
//     status: element,           // optional: kept showing link.text, with data-on and data-state
//     views: element,            // optional, a dock: kept saying whether an overlay (a page of the
//                                // tool that is not a dock) is open, with data-on
//     noView: element,           // optional, a dock: shown only while connected with no overlay open
//     pieces: { seg: 3 },        // optional: op types whose "p" array may be split across messages
//   });
//   link.send(ops, to)   // to the tool's other pages on the PC (on the iPad: to the PC's pages);
//                        // `to` is a page id, "*" (every page, an answer to nobody) or nothing
//   link.relay(ops)      // PC pages: to the iPad; the iPad: to the PC
//   link.tell(ops)       // both of the above (PC pages)
//   link.id, link.role, link.open, link.state, link.text, link.ipad, link.dock, link.dockPresent(),
//   link.views() (a dock: how many of the tool's other pages on the PC are open; the iPad: how
//   many the dock said, -1 before it said)
//
// An op is a small object with a type in "t". Every message is {from, role, to?, seq, ops}: seq
// numbers one sender's messages on one path, and the receiving library hands them on in that
// order (a page that posts by itself may leave it out). "hello", "here", "bye" and "views" ops
// belong to the library: a page that (re)connects says hello and the dock answers it with
// `state()`, addressed to that page alone; a dock says "here" every 10 seconds. After a
// reconnection a dock first takes the state of another dock that answers within 0.6 s, else its
// own is the one and every page gets it. Answers of other pages that have a `state()` reach the
// dock's `received` as they come (message.role tells), for the tool to weigh. A hotkey action is
// carried out by the dock pages; the other pages carry it out only while no dock page has spoken
// for 25 s, so a hotkey still works with only the overlay open. While a dock is there the other
// pages say "here" every 10 seconds too, so a dock knows whether its overlay is open (a browser
// source that was never added, or was refused, is silent), and tells the iPad ("views"). Every
// page says "bye" when it goes away, and a press that no dock answers within 1.5 s is carried
// out by the other pages after all: a hotkey pressed just after the dock closed (or stopped) is
// not lost. The actions get the moment of the press:
// `actions: (id, at) => {}` or `{ id: (at) => {} }`.
//
// The connection states (`link.state`) and what `link.text` then says, in Japanese:
//   "connecting"  the first try, and a lost stream until the next try tells why
//   "open"        connected
//   "waiting"     Dorivo is not running (no answer at all); retried every second or so
//   "outdated"    403: the address carries an old key (or the tool is gone)
//   "off"         404: the tool is switched off in the settings window
//   "busy"        503: too many pages of this tool are open (four at a time)
//   "unreachable" iPad: the PC does not answer (Wi-Fi, sleep)
//   "ended"       iPad: the relay session is over; the page goes back to the pairing page
//   "failed"      any other answer
// Every state but "open" is retried by itself; the page connects again as soon as it can.
//
// Dorivo.connectDock(o) is connect() for a dock whose whole state is one value with a `changed`
// time, handed to the other pages as {t: "state", s}: `o.get()` gives the state, `o.clean(s)` makes
// a received one safe, `o.adopt(s)` takes another dock's, `o.change(s)` makes a new state this
// dock's own (and tells the others), `o.act(state, action, at)` gives the state after a hotkey (or
// null); an overlay that carried out hotkeys while no dock was open answers the dock's hello with
// its state, which is taken when it is the newer. `o.status` and `o.views` as for connect().
// Given `o.kept` and `o.start` instead of get, adopt and change, the library keeps the state
// itself, in the page's storage under the name `o.kept` (else `o.start`), calls `o.show(state)`
// after every change it makes or takes (the page shows `state()` itself at first), and gives
// {link, state(), change(next)}: change stamps `changed`, keeps, tells the others and shows.
// The state is also kept in Dorivo's data folder (the reserved store path, value "state"), so
// that a new key or port, or a fresh OBS profile, finds what the streamer set up; the newer of
// the two copies wins when the dock opens, and a dock's first use moves its browser's copy there.
//
// Dorivo.connectView(o) is connect() for the overlay of such a dock: it shows at once the state it
// kept in its own storage under the name `o.kept` (or `o.start`), then takes the whole state from
// a dock after every (re)connection and every change there, keeps it, and answers a dock's hello
// with it, so a dock opened after hotkeys were carried out here takes them. `o.clean(s)` makes a
// state safe, `o.act(state, action, at)` gives the state after a hotkey (or null), `o.show(state)`
// draws. Sets data-stream ("open" or "closed") on the body. Gives {link, state()}.
//
// Also: Dorivo.offerAddress(field, button, path) shows the address of this origin's `path` for
// an OBS browser source in a read-only field with a copy button; Dorivo.store.load(name) and
// Dorivo.store.save(name, value) keep a JSON value in Dorivo's data folder (see `store` below); Dorivo.pressureWidth(event, width) is the one pressure
// curve for pens; Dorivo.randomId(); Dorivo.Outbox, Dorivo.InOrder and Dorivo.LIMIT for pages
// that post themselves. Written for Chrome 127 (OBS) and Safari on iPad: nothing newer.
"use strict";
(function (global) {
  const VERSION = 1;
  const LIMIT = 60000;        // the page channel takes 65536 bytes; the rest is room for the envelope
  const HERE_MS = 10000;      // how often a dock says it is there
  const DOCK_GONE_MS = 25000; // a dock silent this long is gone
  const ADOPT_MS = 600;       // how long a reconnected dock waits for another dock's state
  const QUIET_MS = 70000;     // Dorivo sends a comment every 25 s; silence this long is a dead line
  const ANSWER_MS = 1500;     // a dock answers a hotkey at once; silence this long means it has gone

  // The words Dorivo and its pages share on the wire: reserved paths, event names, the pairing
  // cookie. Dorivo's own list is config/wire_words.h in its source; a test holds the two lists
  // equal, so change both together. One "name: value" per line.
  const WIRE = {
    reservedPrefix: "/__vaskel/",
    alivePath: "/__vaskel/alive",
    eventsPath: "/__vaskel/events",
    channelPath: "/__vaskel/channel",
    relayPath: "/__vaskel/relay",
    pairPath: "/__vaskel/pair",
    libraryPrefix: "/__vaskel/lib/",
    startPath: "/__vaskel/start",
    storePrefix: "/__vaskel/store/",
    actionEvent: "action",
    channelEvent: "channel",
    relayEvent: "relay",
    messageEvent: "msg",
    ipadEvent: "ipad",
    dockEvent: "dock",
    pairCookie: "vl_pair",
  };

  const TEXTS = {
    pc: {
      connecting: "Dorivo につないでいます…",
      open: "Dorivo とつながっています",
      waiting: "Dorivo を待っています… Dorivo を起動すると、自動でつながります",
      outdated: "この住所は古くなりました（Dorivo の鍵が新しくなりました）。設定の窓の「道具」で住所をコピーし直して、OBS に貼り直してください",
      off: "この道具は Dorivo の設定で切ってあります。設定の窓の「道具」で入れると、自動でつながります",
      busy: "ページを開きすぎています（1 つの道具で 4 つ、全部で 16 まで）。使っていないドックやブラウザソース、ブラウザーのタブを閉じてください。空きができると自動でつながります",
      failed: "Dorivo とうまくつながりません。直らないときは Dorivo を起動し直してください",
      // A dock's line about its overlays (`views`): how many of the tool's other pages are open.
      viewOpen: "配信の画面が開いています",
      viewsOpen: "配信の画面が {n} つ開いています",
      noView: "配信の画面が開いていません。上の住所を OBS のブラウザソースに貼ってください",
    },
    ipad: {
      connecting: "PC につないでいます…",
      open: "PC とつながっています",
      waiting: "PC に届きません。つなぎ直しています…",
      unreachable: "PC に届きません。iPad と PC が同じ Wi-Fi にあるか確かめてください。つなぎ直しています…",
      ended: "iPad の中継が終わりました。PC の Dorivo の設定の窓の「iPad」で中継を入れ直すと、合い言葉の画面に戻ります",
      leaving: "iPad の中継が終わりました。合い言葉の画面に戻ります…",
      failed: "PC とうまくつながりません。直らないときは、PC の Dorivo の設定で iPad をつなぎ直してください",
    },
  };

  function randomId() {
    const bytes = new Uint8Array(8);
    global.crypto.getRandomValues(bytes);
    let text = "";
    for (let i = 0; i < bytes.length; i++) text += "abcdefghijklmnopqrstuvwxyz234567"[bytes[i] & 31];
    return text;
  }

  const jitter = (ms) => ms + Math.floor(Math.random() * ms * 0.5);

  // An event stream read through fetch rather than EventSource: only then does the page see the
  // status of a refused stream, which is how it tells "Dorivo is not running" from "old address",
  // "tool switched off" and "too many pages". It comes back by itself after every loss.
  // `events` maps event names to handlers of their JSON data (given its length as text too, for
  // a receiver that weighs what it holds); `onStatus(status, how)` comes after
  // every try: 200 when open, an HTTP status when refused, 0 with how "network" when nothing
  // answered, or 0 when an open stream was lost: how "end" when the server ended it, "broken"
  // when the connection broke, "silent" when nothing came for too long. `retry(status, how)`
  // gives the wait before the next try in milliseconds, or a negative number to stop.
  function openStream(path, events, onStatus, retry) {
    let controller = null;
    let timer = 0;
    let quiet = 0;
    let stopped = false;

    function schedule(status, how) {
      if (stopped || timer) return;
      const wait = retry(status, how);
      if (wait < 0) return;
      timer = global.setTimeout(start, wait);
    }

    function lost(how) {
      if (quiet) global.clearTimeout(quiet);
      quiet = 0;
      if (controller) controller.abort();
      controller = null;
      onStatus(0, how);
      schedule(0, how);
    }

    function start() {
      timer = 0;
      if (stopped) return;
      const mine = new AbortController();
      controller = mine;
      global.fetch(path, { cache: "no-store", credentials: "same-origin", signal: mine.signal,
                           headers: { Accept: "text/event-stream" } })
        .then((answer) => {
          if (controller !== mine) return;
          if (answer.status !== 200 || !answer.body) {
            controller = null;
            try {
              if (answer.body) answer.body.cancel().catch(() => {});
            } catch (_) { /* nothing to drop */ }
            onStatus(answer.status || 0, "refused");
            schedule(answer.status || 0, "refused");
            return;
          }
          onStatus(200, "open");
          read(answer.body.getReader(), mine);
        }, () => {
          if (controller !== mine) return;
          controller = null;
          onStatus(0, "network");
          schedule(0, "network");
        });
    }

    function read(reader, mine) {
      const decoder = new TextDecoder();
      let pending = "";
      const watch = () => {
        if (quiet) global.clearTimeout(quiet);
        quiet = global.setTimeout(() => {
          if (controller === mine) lost("silent");
        }, QUIET_MS);
      };
      watch();
      const next = () => reader.read().then(({ done, value }) => {
        if (controller !== mine) return;
        if (done) return lost("end");
        watch();
        pending += decoder.decode(value, { stream: true });
        pending = dispatch(pending, events);
        next();
      }, () => {
        if (controller === mine) lost("broken");
      });
      next();
    }

    start();
    return {
      stop() {
        stopped = true;
        if (timer) global.clearTimeout(timer);
        if (quiet) global.clearTimeout(quiet);
        if (controller) controller.abort();
        controller = null;
      },
    };
  }

  // Hands every complete event in `text` to its handler and gives back the unfinished rest. A CR
  // at the very end waits for what follows: it may be the first half of a CRLF.
  function dispatch(text, events) {
    const held = text[text.length - 1] === "\r";
    if (held) text = text.slice(0, -1);
    text = text.replace(/\r\n?/g, "\n");
    let end;
    while ((end = text.indexOf("\n\n")) !== -1) {
      const block = text.slice(0, end);
      text = text.slice(end + 2);
      let name = "message";
      const data = [];
      for (const line of block.split("\n")) {
        if (line === "" || line[0] === ":") continue;
        const colon = line.indexOf(":");
        const field = colon === -1 ? line : line.slice(0, colon);
        let value = colon === -1 ? "" : line.slice(colon + 1);
        if (value[0] === " ") value = value.slice(1);
        if (field === "event") name = value;
        else if (field === "data") data.push(value);
      }
      const handler = Object.prototype.hasOwnProperty.call(events, name) ? events[name] : null;
      if (!handler || data.length === 0) continue;
      const json = data.join("\n");
      let parsed;
      try {
        parsed = JSON.parse(json);
      } catch (_) {
        continue;  // not ours
      }
      if (parsed !== null && typeof parsed === "object") handler(parsed, json.length);
    }
    return held ? text + "\r" : text;
  }

  // The size of a value as JSON text, close enough for ASCII payloads.
  const sizeOf = (value) => JSON.stringify(value).length;

  // One path to post to. Up to FLYING messages are on their way at once: the server closes the
  // connection after every POST, so a message that waited for the one before it to be answered
  // would wait for a whole connection's life. Each message carries the next number of this
  // outbox ("seq", from 1), and the receiving pages put them back in that order (see InOrder):
  // two POSTs on two connections may reach Dorivo's turn the other way round. What piles up
  // while both are on their way leaves together as the next message, up to LIMIT.
  // `envelope()` gives the fields every message carries. `pieces` maps op types whose "p" array
  // may be split across messages to the count of numbers that belong together (a point); split
  // pieces of one op (same "id") that meet again in the queue are merged.
  const FLYING = 2;
  class Outbox {
    constructor(path, envelope, canSend, pieces) {
      this.path = path;
      this.envelope = envelope;
      this.canSend = canSend;
      this.pieces = pieces || {};
      this.queue = [];
      this.flying = 0;
      this.seq = 0;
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
      while (this.flying < FLYING && this.queue.length) {
        if (!this.canSend()) {
          this.queue.length = 0;
          return;
        }
        const message = this.take();
        if (message.ops.length === 0) continue;
        message.seq = ++this.seq;
        this.flying++;
        post(this.path, message).then((status) => {
          this.flying--;
          if (this.onAnswer) this.onAnswer(status);
          this.pump();
        });
      }
    }

    group(op) {
      const n = Object.prototype.hasOwnProperty.call(this.pieces, op.t) ? this.pieces[op.t] : 0;
      return n > 0 && Array.isArray(op.p) ? n : 0;
    }

    take() {
      const to = this.queue[0].to;
      const message = Object.assign({}, this.envelope(), { ops: [] });
      if (to) message.to = to;
      let size = sizeOf(message);
      while (this.queue.length && this.queue[0].to === to) {
        const op = this.queue[0].op;
        const group = this.group(op);
        const last = message.ops[message.ops.length - 1];
        if (group && last && last.t === op.t && last.id === op.id && Array.isArray(last.p)) {
          const extra = fitNumbers(op.p, LIMIT - size, group);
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
        if (group) {
          const head = Object.assign({}, op, { p: [] });
          const room = LIMIT - size - sizeOf(head) - 1;
          const fit = fitNumbers(op.p, room, group);
          if (fit > 0) {
            head.p = op.p.slice(0, fit);
            message.ops.push(head);
            this.queue[0].op = Object.assign({}, op, { p: op.p.slice(fit) });
          } else if (message.ops.length === 0) {
            this.queue.shift();  // can't happen with sane numbers; never loop on it
          }
          break;
        }
        if (message.ops.length === 0) this.queue.shift();  // one op over the limit: dropped
        break;
      }
      return message;
    }
  }

  // The receiving end of the outboxes: messages of one sender handed on in the order of their
  // "seq". One that comes before the one it follows is held until that one comes, for at most
  // GAP_MS: a message that never comes (its POST failed, or Dorivo turned it away) no longer
  // holds up the ones after it, and the lost one, should it come after all, is dropped with every
  // other number already passed (a copy). Strokes are never drawn out of order nor twice; what a
  // lost message carried is missing until the sender says it all again (a dock does so after a
  // failed post). Messages without a number (a page that posts by itself) are handed on as they
  // come; a number that no outbox gives (not a whole number from 1 up to 2^53 - 1) is refused.
  //
  // A sender this page has not heard yet may have just started (its count begins at 1) or have
  // been talking before this page was there: its first message waits a gap for the numbers
  // below it, up to WINDOW of them, which a message overtaken on the way would fill.
  //
  // Every page sees every sender's id, so a number is trusted only near the ones its sender is
  // at. The held ones stay within WINDOW of the expected number: one further ahead gives up the
  // gaps it leaves behind. One further than WINDOW ahead of the highest number heard, or behind
  // the expected one, starts the count again there, at once, after handing on what was held: a
  // sender that lost that many messages in a row goes on, and a number made up far off is
  // followed by the sender's own next one, far off in turn, so nobody is silenced (the made-up
  // message is handed on, as it would be without a number). A made-up number near the count
  // costs at most the WINDOW numbers it skips. Held messages are bounded by WINDOW per sender
  // and by HELD_MAX and HELD_SIZE for all of them together: past those, the sender holding the
  // oldest message gives up its gaps at once. One timer per sender gives up, in one pass, every
  // gap below a message that has waited GAP_MS.
  // `take(key, message, handler, size)`, where key names the sender and the path its messages
  // came by, handler(message) is what handing it on means, and size, if given, is the length of
  // the message as JSON text (else it is measured when the message is held).
  const GAP_MS = 250;
  const WINDOW = 64;
  const SENDERS_KEPT = 64;
  const HELD_MAX = 256;           // messages held, all senders together
  const HELD_SIZE = 8 * 1048576;  // their size as JSON text
  class InOrder {
    constructor() {
      this.senders = new Map();
      this.count = 0;
      this.size = 0;
    }

    take(key, message, handler, size) {
      const seq = message.seq;
      if (seq === undefined) {
        handler(message);
        return;
      }
      if (!Number.isSafeInteger(seq) || seq < 1) return;
      const out = [];
      let sender = this.senders.get(key);
      if (!sender) {
        if (this.senders.size >= SENDERS_KEPT) out.push(...this.forgetOldest());
        sender = { next: Math.max(1, seq - WINDOW + 1), top: seq, held: new Map(), timer: 0, due: 0,
                   heard: 0 };
        this.senders.set(key, sender);
      } else if (seq >= sender.top + WINDOW || seq < sender.next - WINDOW) {
        out.push(...this.release(sender, Infinity));
        sender.next = seq;
        sender.top = seq;
      } else if (seq >= sender.next + WINDOW) {
        out.push(...this.release(sender, seq - WINDOW));
        sender.next = Math.max(sender.next, seq - WINDOW + 1);
      }
      sender.heard = Date.now();
      if (seq >= sender.next && !sender.held.has(seq)) {
        sender.top = Math.max(sender.top, seq);
        if (seq === sender.next && sender.held.size === 0) {
          sender.next++;  // the usual case: nothing to wait for
          out.push({ message, handler });
        } else {
          const weight = typeof size === "number" ? size : sizeOf(message);
          sender.held.set(seq, { message, handler, at: Date.now(), size: weight });
          this.count++;
          this.size += weight;
          out.push(...this.release(sender, 0));
          while ((this.count > HELD_MAX || this.size > HELD_SIZE) && this.count > 1) {
            out.push(...this.giveUpOldest());
          }
        }
      }
      this.handOn(out);
    }

    // Takes out of `sender` every message held up to `upTo`, in order, giving up the gaps
    // between them, and the run that follows without a gap; gives them back to be handed on.
    release(sender, upTo) {
      const out = [];
      const take = (seq) => {
        const held = sender.held.get(seq);
        sender.held.delete(seq);
        this.count--;
        this.size -= held.size;
        sender.next = seq + 1;
        out.push(held);
      };
      if (upTo >= sender.next) {
        const seqs = [];
        for (const seq of sender.held.keys()) if (seq <= upTo) seqs.push(seq);
        seqs.sort((a, b) => a - b).forEach(take);
      }
      while (sender.held.has(sender.next)) take(sender.next);
      this.arm(sender);
      return out;
    }

    // The sender's timer falls due when its oldest held message has waited GAP_MS (Map keeps
    // the order of arrival); it never waits longer than that from now.
    arm(sender) {
      const first = sender.held.values().next().value;
      const due = first ? first.at + GAP_MS : 0;
      if (due === sender.due && (sender.timer || !first)) return;
      if (sender.timer) global.clearTimeout(sender.timer);
      sender.timer = 0;
      sender.due = due;
      if (!first) return;
      const wait = Math.min(GAP_MS, Math.max(0, due - Date.now()));
      sender.timer = global.setTimeout(() => {
        sender.timer = 0;
        sender.due = 0;
        // Given up on every gap below a message that has waited its turn (a clock set back
        // counts as waited); what came since waits for its own.
        const now = Date.now();
        let upTo = 0;
        for (const [seq, held] of sender.held) {
          if (now - held.at >= GAP_MS || now < held.at) upTo = Math.max(upTo, seq);
        }
        this.handOn(this.release(sender, upTo));
      }, wait);
    }

    // Every message of `list` is handed on even when a handler throws; the first error is
    // thrown after, as it would have been.
    handOn(list) {
      let failed = null;
      for (const held of list) {
        try {
          held.handler(held.message);
        } catch (error) {
          if (!failed) failed = { error };
        }
      }
      if (failed) throw failed.error;
    }

    giveUpOldest() {
      let oldest = null;
      let at = Infinity;
      for (const sender of this.senders.values()) {
        const first = sender.held.values().next().value;
        if (first && first.at < at) {
          oldest = sender;
          at = first.at;
        }
      }
      return oldest ? this.release(oldest, Infinity) : [];
    }

    forgetOldest() {
      let oldest = null;
      for (const [key, sender] of this.senders) {
        if (!oldest || sender.heard < oldest[1].heard) oldest = [key, sender];
      }
      if (!oldest) return [];
      this.senders.delete(oldest[0]);
      return this.release(oldest[1], Infinity);
    }

    // A new stream: what came before it says nothing about the order of what comes now. What
    // was still held came all the same, and is handed on first.
    reset() {
      const senders = Array.from(this.senders.values());
      this.senders.clear();
      const out = [];
      for (const sender of senders) out.push(...this.release(sender, Infinity));
      this.handOn(out);
    }
  }

  // How many numbers from the front of `numbers` (whole groups) fit in `room` characters.
  function fitNumbers(numbers, room, group) {
    let used = 0;
    let count = 0;
    while (count + group <= numbers.length) {
      let next = 0;
      for (let i = 0; i < group; i++) next += String(numbers[count + i]).length + 1;
      if (used + next > room) break;
      used += next;
      count += group;
    }
    return count;
  }

  function post(path, message) {
    return global.fetch(path, { method: "POST", headers: { "Content-Type": "application/json" },
                                body: JSON.stringify(message), cache: "no-store", credentials: "same-origin" })
      .then((answer) => answer.status, () => 0);
  }

  // What a refused or lost stream means, by the side the page is on.
  function stateOf(status, how, onIpad, sessionOver) {
    if (status === 200) return "open";
    // A stream just lost says nothing yet about why: the next try tells.
    if (status === 0 && (how === "end" || how === "broken" || how === "silent")) return "connecting";
    if (onIpad) {
      if (status === 401 || status === 409) return "ended";
      if (status === 0) return sessionOver ? "ended" : "unreachable";
      return "failed";
    }
    if (status === 0) return "waiting";
    if (status === 403) return "outdated";
    if (status === 404) return "off";
    if (status === 503) return "busy";
    return "failed";
  }

  // How long to wait before the next try. A refused connection on the PC costs almost nothing,
  // and a dock should connect as soon as Dorivo runs, the tool is switched on or a place is free,
  // while the streamer looks at it. An old key never comes back: that is tried only now and then.
  function waitFor(status, how) {
    if (status === 200) return 0;
    if (how === "end" || how === "broken" || how === "silent") return jitter(300);
    if (status === 0) return jitter(1000);
    if (status === 404 || status === 503) return jitter(2000);
    if (status === 403) return jitter(10000);
    return jitter(5000);
  }

  function connect(options) {
    const o = options || {};
    const role = typeof o.role === "string" && o.role ? o.role : "page";
    const onIpad = role === "ipad";
    const isDock = role === "dock";
    const texts = onIpad ? TEXTS.ipad : TEXTS.pc;
    const call = (fn, ...args) => {
      if (typeof fn === "function") fn(...args);
    };

    const link = {
      id: randomId(),
      role,
      open: false,
      state: "connecting",
      text: texts.connecting,
      ipad: false,  // PC pages: the paired iPad's page is connected
      dock: false,  // the iPad: some page of the tool is open on the PC
      dockPresent: () => dockSeen > 0 && Date.now() - dockSeen < DOCK_GONE_MS,
      views: () => {
        if (onIpad) return viewsHeard;
        let n = 0;
        for (const seen of viewsSeen.values()) if (Date.now() - seen < DOCK_GONE_MS) n++;
        return n;
      },
    };
    const viewsSeen = new Map();  // a dock: the tool's other pages on the PC by id, when last heard
    let viewsTold = 0;            // how many the page was last told of
    let viewsHeard = -1;          // the iPad: how many the dock last said are open (-1: not known)

    let dockSeen = 0;
    let answeredBy = "";
    let held = [];      // hotkeys left to a dock: [{action, at}] until a dock is heard again
    let heldTimer = 0;
    let adoptUntil = 0;
    let sessionOver = false;  // the iPad: its stream was ended by Dorivo (the session ended)
    let justLost = false;     // the last report was the loss of an open stream
    let leaving = false;

    const envelope = () => ({ from: link.id, role });
    const channel = onIpad ? null : new Outbox(WIRE.channelPath, envelope, () => link.open, o.pieces);
    const relay = new Outbox(WIRE.relayPath, envelope,
                             () => link.open && (onIpad ? link.dock : link.ipad), o.pieces);

    function showStatus() {
      if (o.noView) o.noView.hidden = !link.open || link.views() > 0;
      if (o.views) {
        const n = link.views();
        o.views.hidden = !link.open;
        o.views.dataset.on = n > 0 ? "true" : "false";
        o.views.textContent = n > 1 ? texts.viewsOpen.replace("{n}", String(n)) : n ? texts.viewOpen : texts.noView;
      }
      if (!o.status) return;
      o.status.textContent = link.text;
      o.status.dataset.on = link.open ? "true" : "false";
      o.status.dataset.state = link.state;
    }
    function changed() {
      const views = link.views();
      // The iPad draws for the stream too: a dock tells it whether an overlay shows its strokes.
      if (isDock && views !== viewsTold && link.ipad) relay.send([{ t: "views", n: views }]);
      viewsTold = views;
      showStatus();
      call(o.onChange, link);
    }

    function setState(state) {
      link.state = state;
      link.open = state === "open";
      store.setOnline(link.open);
      link.text = leaving ? texts.leaving : (texts[state] || texts.failed);
    }

    // --- The dock's state for the others ---

    let failures = 0;
    let retryTimer = 0;
    function broadcastState() {
      if (isDock && typeof o.state === "function" && link.open) channel.send(o.state(), "*");
    }
    if (channel) {
      channel.onAnswer = (status) => {
        if (status === 202 || status === 409) {
          failures = 0;
          return;
        }
        // A message lost on the way (Dorivo busy, a stream that fell behind): the dock says it
        // all again, waiting longer after each failure in a row.
        failures++;
        if (!isDock || retryTimer || !link.open) return;
        retryTimer = global.setTimeout(() => {
          retryTimer = 0;
          broadcastState();
        }, Math.min(30000, 1000 * Math.pow(2, failures - 1)));
      };
    }

    // Takes the library's own ops out of a message and gives the rest.
    function ownOps(message, answer) {
      const rest = [];
      for (const op of message.ops) {
        if (!op || typeof op !== "object") continue;
        if (op.t === "here" || op.t === "bye" || op.t === "views") continue;
        if (op.t === "hello") {
          // A dock answers every page; another page that keeps a state of its own (an overlay
          // that still shows a drawing) answers only a dock, which then decides what to keep.
          if (typeof o.state === "function" && (isDock || message.role === "dock")) answer(message.from);
          continue;
        }
        rest.push(op);
      }
      return rest;
    }

    function fromChannel(message) {
      if (message.from === link.id || !Array.isArray(message.ops)) return;
      if (message.to && message.to !== link.id && message.to !== "*") return;
      const bye = message.ops.some((op) => op && op.t === "bye");
      if (message.role === "dock" && bye) {
        dockGone();
        return;
      }
      if (isDock && message.role !== "dock") {
        if (bye) viewsSeen.delete(message.from);
        else viewsSeen.set(message.from, Date.now());
        if (link.views() !== viewsTold) changed();
        if (bye) return;
      }
      if (message.role === "dock") {
        held = [];  // the dock is alive: it carried out what was pressed before
        const was = link.dockPresent();
        dockSeen = Date.now();
        // A dock that just came hears at once that this page is open.
        if (!was && !isDock) channel.send([{ t: "here" }]);
        if (message.to === link.id) {
          // Several docks may answer this page's hello; the first one's state is taken whole, and
          // a dock takes another's only while it still waits after its own reconnection.
          if (!answeredBy && (!isDock || Date.now() <= adoptUntil)) answeredBy = message.from;
          if (message.from !== answeredBy) return;
        }
        if (!was) changed();
      }
      const ops = ownOps(message, (asker) => channel.send(o.state(), asker));
      if (ops.length) call(o.received, ops, message);
    }

    function fromIpad(message) {
      if (!Array.isArray(message.ops)) return;
      const ops = ownOps(message, () => relay.send(o.state().concat([{ t: "views", n: link.views() }])));
      if (ops.length) call(o.fromIpad, ops, message);
    }

    function fromDock(message) {
      if (message.role !== "dock" || !Array.isArray(message.ops)) return;
      const was = link.dockPresent();
      const heard = viewsHeard;
      dockSeen = Date.now();
      for (const op of message.ops) {
        if (op && op.t === "views" && Number.isInteger(op.n) && op.n >= 0) viewsHeard = op.n;
      }
      if (!was || viewsHeard !== heard) changed();
      const ops = ownOps(message, () => {});
      if (ops.length) call(o.received, ops, message);
    }

    function carryOut(action, at) {
      if (typeof o.actions === "function") o.actions(action, at);
      else if (o.actions && Object.prototype.hasOwnProperty.call(o.actions, action)) o.actions[action](at);
    }

    // No dock any more: what was left to it is done here, in the order it was pressed.
    function dockGone() {
      const was = link.dockPresent();
      dockSeen = 0;
      if (heldTimer) global.clearTimeout(heldTimer);
      heldTimer = 0;
      const presses = held;
      held = [];
      for (const press of presses) carryOut(press.action, press.at);
      if (was) changed();
    }

    function onAction(data) {
      if (typeof data.action !== "string") return;
      const at = Date.now();
      if (!isDock && link.dockPresent()) {
        // The dock carries it out and tells the others; kept until it is heard from.
        held.push({ action: data.action, at });
        if (heldTimer) global.clearTimeout(heldTimer);
        heldTimer = global.setTimeout(() => {
          heldTimer = 0;
          if (held.length) dockGone();
        }, ANSWER_MS);
        return;
      }
      carryOut(data.action, at);
    }

    // --- The stream ---

    function onStatus(status, how) {
      if (onIpad) {
        if (status === 200) sessionOver = false;
        // Dorivo ends the iPad's stream itself when the session ends; a lost network breaks it.
        else if (how === "end") sessionOver = true;
      }
      const was = link.open;
      let state = stateOf(status, how, onIpad, sessionOver);
      // Dorivo also refuses streams with 503 for a moment while it quits: a page that just lost
      // its stream says it is one too many only when the next try is refused the same way.
      if (state === "busy" && justLost) state = "connecting";
      justLost = state === "connecting" && status === 0;
      setState(state);
      if (link.open && !was) opened();
      if (!link.open && was) closed();
      if (onIpad && (status === 401 || status === 409) && !leaving) backToPairing();
      changed();
    }

    function opened() {
      answeredBy = "";
      inOrder.reset();
      if (onIpad) return;  // the iPad asks when a dock is there ("dock" event)
      channel.send([{ t: "hello" }]);
      if (isDock) {
        // Another dock may have changed the state while this one was away: ask, take the first
        // answer, else this page's state is the one, and every page gets it.
        adoptUntil = Date.now() + ADOPT_MS;
        global.setTimeout(() => {
          if (!answeredBy && link.open) broadcastState();
        }, ADOPT_MS + 50);
      }
    }

    function closed() {
      if (channel) channel.clear();
      relay.clear();
      link.ipad = false;
      link.dock = false;
      dockSeen = 0;
      viewsSeen.clear();
      viewsHeard = -1;
    }

    // The session is over and a new one runs (the cookie is refused): the pairing page asks for
    // the new pass code. Only then, because while Dorivo does not listen at all the browser
    // would show its own error page.
    function backToPairing() {
      leaving = true;
      link.text = texts.leaving;
      showStatus();
      stream.stop();
      global.setTimeout(() => global.location.replace("/?again=1"), 1500);
    }

    // Every numbered message is put back in its sender's order before anything looks at it.
    const inOrder = new InOrder();
    const ordered = (via, handler) => (message, size) => {
      if (typeof message.from !== "string") handler(message);
      else inOrder.take(via + ":" + message.from, message, handler, size);
    };

    const events = onIpad ? {
      [WIRE.messageEvent]: ordered("relay", fromDock),
      [WIRE.dockEvent]: (data) => {
        const was = link.dock;
        link.dock = data.connected === true;
        if (!link.dock) {
          dockSeen = 0;
          viewsHeard = -1;
        }
        if (link.dock && !was) relay.send([{ t: "hello" }]);
        changed();
      },
    } : {
      [WIRE.channelEvent]: ordered("channel", fromChannel),
      [WIRE.relayEvent]: ordered("relay", fromIpad),
      [WIRE.actionEvent]: onAction,
      [WIRE.ipadEvent]: (data) => {
        link.ipad = data.connected === true;
        changed();
      },
    };
    const stream = openStream(onIpad ? WIRE.relayPath : WIRE.eventsPath, events, onStatus, (status, how) => {
      if (onIpad && (status === 401 || status === 409)) return -1;
      return waitFor(status, how);
    });

    if (!onIpad) {
      // Going away: after a dock's "bye" the other pages take the next hotkey themselves at once,
      // and after an overlay's the dock knows it is gone. A plain fetch may be cut off with the
      // page; keepalive lets it finish.
      if (typeof global.addEventListener === "function") global.addEventListener("pagehide", () => {
        if (!link.open) return;
        global.fetch(WIRE.channelPath, { method: "POST", headers: { "Content-Type": "application/json" },
                                         body: JSON.stringify({ from: link.id, role, ops: [{ t: "bye" }] }),
                                         cache: "no-store", credentials: "same-origin", keepalive: true })
          .catch(() => {});
      });
    }
    if (isDock) {
      // Still here: the other pages leave hotkeys to a dock while one speaks. An overlay that
      // went silent (its browser stopped) is forgotten here.
      global.setInterval(() => {
        if (!link.open) return;
        channel.send([{ t: "here" }]);
        relay.send([{ t: "here" }]);
        for (const [id, seen] of viewsSeen) if (Date.now() - seen >= DOCK_GONE_MS) viewsSeen.delete(id);
        if (link.views() !== viewsTold) changed();
      }, HERE_MS);
    } else if (!onIpad) {
      // Still here, for a dock to know; quiet while no dock is there, as an overlay at rest should be.
      global.setInterval(() => {
        if (link.open && link.dockPresent()) channel.send([{ t: "here" }]);
      }, HERE_MS);
    }

    if (onIpad && typeof document !== "undefined" && !document.querySelector("link[rel=manifest]")) {
      // "Add to Home Screen" then opens the pairing page, which knows what to do next, rather
      // than a page that only works while this session lasts.
      const manifest = document.createElement("link");
      manifest.rel = "manifest";
      manifest.href = "/?asset=manifest.json";
      document.head.appendChild(manifest);
    }

    link.send = (ops, to) => (onIpad ? relay.send(ops) : channel.send(ops, to));
    link.relay = (ops) => relay.send(ops);
    link.tell = (ops) => {
      if (channel) channel.send(ops);
      relay.send(ops);
    };
    link.close = () => stream.stop();
    showStatus();  // onChange only ever comes later, once `link` is in the page's hands
    return link;
  }

  // This origin's address of `path` in a read-only field, with a button that copies it: how a
  // dock hands out the address of its overlay for an OBS browser source. OBS loads its sources
  // when it starts, often before Dorivo, and never reloads one that failed to load; so where
  // Dorivo tells its start page's address, the field holds that page in its overlay form
  // ("?view"), which shows nothing until Dorivo answers and then opens `path`. The plain address
  // stands until then, and wherever the start page is unknown.
  function offerAddress(field, button, path) {
    field.value = global.location.origin + path;
    if (typeof fetch === "function") {
      fetch(WIRE.startPath, { cache: "no-store", credentials: "omit" })
        .then((answer) => (answer.ok ? answer.json() : null))
        .then((known) => {
          const start = known && typeof known.startUrl === "string" ? known.startUrl : "";
          if (/^file:\/\/\/[^?#]*$/.test(start)) field.value = start + "?view#" + global.location.host + path;
        })
        .catch(() => { /* an older Dorivo: the plain address stays */ });
    }
    field.addEventListener("focus", () => field.select());
    const label = button.textContent;
    button.addEventListener("click", () => {
      const done = () => {
        button.textContent = "コピーしました";
        global.setTimeout(() => { button.textContent = label; }, 1600);
      };
      field.focus();
      field.select();
      // OBS's docks are not a secure context, so the clipboard API is often missing there.
      if (global.navigator.clipboard && global.isSecureContext) {
        global.navigator.clipboard.writeText(field.value).then(done, () => {
          if (document.execCommand("copy")) done();
        });
      } else if (document.execCommand("copy")) {
        done();
      }
    });
  }

  // A state kept in the page's storage under `name`, made safe; else `start`.
  function keptState(name, start, clean) {
    try {
      const kept = global.localStorage.getItem(name);
      if (kept) return clean(JSON.parse(kept));
    } catch (_) { /* nothing kept, or not readable */ }
    return start;
  }
  function keepState(name, state) {
    try {
      global.localStorage.setItem(name, JSON.stringify(state));
    } catch (_) { /* no storage: the state is shown and handed on all the same */ }
  }

  // What a tool's pages keep in Dorivo's data folder as well as in the browser: the browser's
  // storage belongs to the origin, which a new key or port changes, and a fresh OBS profile
  // empties. `load(name)` gives the kept value, null when none is kept, undefined when Dorivo
  // can't be asked; `save(name, value)` keeps it, the last of a quick run of changes only.
  const SAVE_AFTER_MS = 400;
  const store = {
    timers: new Map(),
    // While this page's stream is down, Dorivo is most likely away: what is to be kept waits for
    // the stream to open again rather than fail on the way (the browser's copy stands meanwhile).
    online: true,
    waiting: new Map(),
    setOnline(open) {
      store.online = open;
      if (!open) return;
      const waiting = Array.from(store.waiting);
      store.waiting.clear();
      for (const [name, value] of waiting) store.put(name, value);
    },
    put(name, value) {
      fetch(WIRE.storePrefix + encodeURIComponent(name), {
        method: "PUT", cache: "no-store", credentials: "omit",
        headers: { "Content-Type": "application/json" }, body: JSON.stringify(value),
      }).catch(() => { /* Dorivo went away meanwhile: the next change tries again */ });
    },
    load(name) {
      if (typeof fetch !== "function") return Promise.resolve(undefined);
      return fetch(WIRE.storePrefix + encodeURIComponent(name), { cache: "no-store", credentials: "omit" })
        .then((answer) => (answer.ok ? answer.json() : undefined))
        .catch(() => undefined);
    },
    save(name, value) {
      if (typeof fetch !== "function") return;
      global.clearTimeout(store.timers.get(name));
      store.timers.set(name, global.setTimeout(() => {
        store.timers.delete(name);
        if (store.online) store.put(name, value);
        else store.waiting.set(name, value);
      }, SAVE_AFTER_MS));
    },
  };
  // The one value a dock of one state and its overlays share in Dorivo's keeping, whatever names
  // they keep it under in the browser.
  const STATE_NAME = "state";
  const changedAt = (state) => (state && typeof state.changed === "number" ? state.changed : 0);

  function connectDock(o) {
    if (typeof o.get === "function") return dockLink(o);
    // The library keeps the state: in the page's storage and in Dorivo's data folder, so it
    // outlives a restart of OBS, a new key or port, and a fresh browser profile.
    let state = keptState(o.kept, o.start, o.clean);
    let link = null;
    const change = (next) => {
      state = o.clean(Object.assign({}, next, { changed: Date.now() }));
      keepState(o.kept, state);
      store.save(STATE_NAME, state);
      if (link) link.send([{ t: "state", s: state }]);
      o.show(state);
    };
    store.load(STATE_NAME).then((kept) => {
      if (kept === undefined) return;
      // First use: what this browser kept moves to Dorivo.
      if (kept === null) {
        if (changedAt(state) > 0) store.save(STATE_NAME, state);
        return;
      }
      const theirs = o.clean(kept);
      if (changedAt(theirs) <= changedAt(state)) return;
      state = theirs;
      keepState(o.kept, state);
      if (link) link.send([{ t: "state", s: state }]);
      o.show(state);
    });
    link = dockLink({
      get: () => state,
      clean: o.clean,
      act: o.act,
      adopt: (theirs) => {
        state = theirs;
        keepState(o.kept, state);
        o.show(state);
      },
      change,
      status: o.status,
      views: o.views,
      noView: o.noView,
    });
    return { link, state: () => state, change };
  }

  function dockLink(o) {
    return connect({
      role: "dock",
      state: () => [{ t: "state", s: o.get() }],
      received: (ops, message) => {
        for (const op of ops) {
          if (!op || op.t !== "state") continue;
          const theirs = o.clean(op.s);
          if (message.role === "dock") o.adopt(theirs);
          else if (theirs.changed > o.get().changed) o.change(theirs);
        }
      },
      actions: (action, at) => {
        const next = o.act(o.get(), action, at || Date.now());
        if (next) o.change(next);
      },
      status: o.status,
      views: o.views,
      noView: o.noView,
    });
  }

  function connectView(o) {
    // What it kept, else the start state, until a dock speaks; what Dorivo keeps when it is newer
    // (a new key or port gives the overlay a new, empty storage).
    let state = keptState(o.kept, o.start, o.clean);
    o.show(state);

    function take(next) {
      state = o.clean(next);
      keepState(o.kept, state);
      o.show(state);
    }
    store.load(STATE_NAME).then((kept) => {
      if (kept === undefined || kept === null) return;
      const theirs = o.clean(kept);
      if (changedAt(theirs) > changedAt(state)) take(theirs);
    });

    const link = connect({
      role: "view",
      state: () => [{ t: "state", s: state }],
      received: (ops, message) => {
        if (message.role !== "dock") return;
        for (const op of ops) if (op && op.t === "state") take(op.s);
      },
      // Only while no dock page is open: connect() decides.
      actions: (action, at) => {
        const next = o.act(state, action, at || Date.now());
        if (!next) return;
        take(Object.assign(next, { changed: Date.now() }));
        store.save(STATE_NAME, state);
      },
      onChange: () => {
        global.document.body.dataset.stream = link.open ? "open" : "closed";
      },
    });
    return { link, state: () => state };
  }

  // The line width under a pen's pressure: a quarter of `width` at the lightest touch, a little
  // more than `width` at full pressure. A mouse or a finger draws `width` itself (a mouse reports
  // 0.5 while a button is down, a finger 0 or 0.5 depending on the browser).
  function pressureWidth(event, width) {
    if (event.pointerType !== "pen" || !(event.pressure > 0)) return width;
    return Math.round(width * (0.25 + 1.0 * Math.min(1, event.pressure)) * 10) / 10;
  }

  global.Dorivo = { VERSION, LIMIT, TEXTS, connect, connectDock, connectView, randomId, offerAddress, pressureWidth,
                    store: { load: store.load, save: store.save }, Outbox, InOrder, openStream };
})(window);
