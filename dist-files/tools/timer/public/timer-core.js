// The timer's state and how it looks, shared by the dock page and the overlay. The state names
// moments on the wall clock rather than counting ticks, so every page on this PC shows the same
// second and a page that reconnects picks up where the others are:
//   {mode: "down"|"up", total: ms set for a countdown, running,
//    anchor: while running, the moment a countdown reaches zero or a count-up started,
//    value: while stopped, the time left (down) or counted (up),
//    until: "HH:MM" when the countdown runs to a time of day, else "",
//    hidden: the overlay shows nothing, sound: {on, volume}, look: {...}}
// A countdown that reaches zero flashes for ten seconds; it then rests at 0:00 (or its end
// message), or, with overtime on, counts on past zero in the overtime colour. Starting it again
// begins the set time anew, and adding a minute runs on from 1:00.
"use strict";
(function () {
  const FLASH_MS = 10000;
  const MAX_MS = 100 * 3600 * 1000 - 1000;  // 99:59:59
  const DAY_MS = 24 * 3600 * 1000;
  const COLOUR = /^#[0-9a-fA-F]{6}$/;
  const CLOCK = /^([01]\d|2[0-3]):([0-5]\d)$/;
  const TEXT_MAX = 40;
  const PRESETS = [1, 3, 5, 10, 15, 30, 60];  // minutes; each has a hotkey action "go<minutes>"
  const PLACES = ["top-left", "top", "top-right", "left", "center", "right", "bottom-left", "bottom", "bottom-right"];
  const FONTS = {
    sans: "\"Segoe UI\", \"Yu Gothic UI\", \"Meiryo\", \"Hiragino Sans\", \"Noto Sans CJK JP\", system-ui, sans-serif",
    mono: "\"Cascadia Mono\", Consolas, \"BIZ UDGothic\", \"Noto Sans Mono CJK JP\", ui-monospace, monospace",
    serif: "\"Yu Mincho\", \"YuMincho\", \"Noto Serif CJK JP\", Georgia, serif",
  };
  // The margin kept free around the text on the 1920 x 1080 sheet.
  const MARGIN_X = 64;
  const MARGIN_Y = 48;

  // How the time is written: "auto" 05:00 (1:05:00 past an hour), "ms" total minutes and
  // seconds (75:00), "hms" always hours (0:05:00), "min" whole minutes (5分, and 45秒 in the
  // last minute).
  const FORMATS = ["auto", "ms", "hms", "min"];
  // The end sounds the overlay can make (chime.js).
  const SOUNDS = ["chime", "bell", "beep", "alarm"];
  const LOOK = { size: 200, colour: "#ffffff", weight: 700, font: "sans", outline: true,
                 outlineColour: "#111111", shadow: true, place: "center", label: "",
                 endOn: true, endText: "終了！", overtime: false, overColour: "#ff453a",
                 format: "auto", lowOn: false, lowSeconds: 60, lowColour: "#ffd60a" };
  const SOUND = { on: true, volume: 70, kind: "chime" };
  const START = { mode: "down", total: 300000, running: false, anchor: 0, value: 300000, until: "",
                  hidden: false, sound: SOUND, look: LOOK, changed: 0 };

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const whole = (v, lo, hi, fallback) => (typeof v === "number" && isFinite(v) ? clamp(Math.round(v), lo, hi) : fallback);
  const flag = (v, fallback) => (typeof v === "boolean" ? v : fallback);
  // When the state was last changed by a person (ms on this PC's clock): between a dock and an
  // overlay that carried out hotkeys alone, the newer state wins.
  const stamp = (v) => (typeof v === "number" && isFinite(v) && v > 0 ? v : 0);
  // One line of the streamer's own text: no line breaks or control characters, not too long.
  const line = (v, fallback) => (typeof v === "string" ? v.replace(/[\u0000-\u001f\u007f]+/g, " ").trim().slice(0, TEXT_MAX) : fallback);

  // A state from outside (storage, another page) made safe, or the start state.
  function clean(s) {
    if (!s || typeof s !== "object") s = {};
    const l = s.look && typeof s.look === "object" ? s.look : {};
    const look = {
      size: whole(l.size, 24, 600, LOOK.size),
      colour: COLOUR.test(l.colour) ? l.colour.toLowerCase() : LOOK.colour,
      weight: [400, 700, 900].indexOf(l.weight) >= 0 ? l.weight : LOOK.weight,
      font: Object.prototype.hasOwnProperty.call(FONTS, l.font) ? l.font : LOOK.font,
      outline: flag(l.outline, LOOK.outline),
      outlineColour: COLOUR.test(l.outlineColour) ? l.outlineColour.toLowerCase() : LOOK.outlineColour,
      shadow: flag(l.shadow, LOOK.shadow),
      place: PLACES.indexOf(l.place) >= 0 ? l.place : LOOK.place,
      label: line(l.label, LOOK.label),
      endOn: flag(l.endOn, LOOK.endOn),
      endText: line(l.endText, LOOK.endText) || LOOK.endText,
      overtime: flag(l.overtime, LOOK.overtime),
      overColour: COLOUR.test(l.overColour) ? l.overColour.toLowerCase() : LOOK.overColour,
      format: FORMATS.indexOf(l.format) >= 0 ? l.format : LOOK.format,
      lowOn: flag(l.lowOn, LOOK.lowOn),
      lowSeconds: whole(l.lowSeconds, 1, 3600, LOOK.lowSeconds),
      lowColour: COLOUR.test(l.lowColour) ? l.lowColour.toLowerCase() : LOOK.lowColour,
    };
    const so = s.sound && typeof s.sound === "object" ? s.sound : {};
    const sound = { on: flag(so.on, SOUND.on), volume: whole(so.volume, 0, 100, SOUND.volume),
                    kind: SOUNDS.indexOf(so.kind) >= 0 ? so.kind : SOUND.kind };
    const mode = s.mode === "up" ? "up" : "down";
    const total = whole(s.total, 1000, MAX_MS, START.total);
    const running = s.running === true && typeof s.anchor === "number" && isFinite(s.anchor);
    return { mode, total, running, anchor: running ? s.anchor : 0,
             value: whole(s.value, 0, MAX_MS, mode === "down" ? total : 0),
             until: mode === "down" && typeof s.until === "string" && CLOCK.test(s.until) ? s.until : "",
             hidden: s.hidden === true, sound, look, changed: stamp(s.changed) };
  }

  // Milliseconds left (down) or counted (up) at `now`.
  function valueAt(s, now) {
    if (!s.running) return s.value;
    return s.mode === "down" ? Math.max(0, s.anchor - now) : Math.min(MAX_MS, Math.max(0, now - s.anchor));
  }

  // Milliseconds past zero of a countdown that counts on (overtime), else 0.
  function overAt(s, now) {
    if (!s.look.overtime || s.mode !== "down" || !s.running || now <= s.anchor) return 0;
    return Math.min(MAX_MS, now - s.anchor);
  }

  // A countdown shows the seconds it has begun (4:59.2 shows 5:00), so 0:00 comes at zero.
  function secondsAt(s, now) {
    const v = valueAt(s, now);
    return s.mode === "down" ? Math.ceil(v / 1000) : Math.floor(v / 1000);
  }

  // `up`: the seconds were counted up, so whole minutes round down rather than up.
  function format(seconds, how, up) {
    const h = Math.floor(seconds / 3600);
    const m = Math.floor(seconds / 60) % 60;
    const sec = seconds % 60;
    const two = (n) => (n < 10 ? "0" : "") + n;
    if (how === "ms") return Math.floor(seconds / 60) + ":" + two(sec);
    if (how === "hms") return h + ":" + two(m) + ":" + two(sec);
    if (how === "min") {
      if (!up && seconds > 0 && seconds < 60) return seconds + "秒";
      return (up ? Math.floor(seconds / 60) : Math.ceil(seconds / 60)) + "分";
    }
    return h > 0 ? h + ":" + two(m) + ":" + two(sec) : two(m) + ":" + two(sec);
  }

  // A countdown in its last `lowSeconds` (not yet at zero), when the streamer wants it marked.
  const low = (s, now) => s.look.lowOn && s.mode === "down" && !finished(s, now) && secondsAt(s, now) <= s.look.lowSeconds;

  const finished = (s, now) => s.mode === "down" && valueAt(s, now) === 0;
  const flashing = (s, now) => s.mode === "down" && s.running && now >= s.anchor && now < s.anchor + FLASH_MS;

  // What the two lines say at `now`: {label, time, over: counting past zero, message: the end
  // message is showing}. Without overtime the end message takes the time's place; with it, the
  // message takes the label's place above the running overtime.
  function words(s, now) {
    const look = s.look;
    const end = finished(s, now) && s.running;
    if (end && look.overtime) {
      return { label: look.endOn ? look.endText : look.label, time: "+" + format(Math.floor(overAt(s, now) / 1000), look.format, true),
               over: true, message: look.endOn };
    }
    if (end && look.endOn) return { label: look.label, time: look.endText, over: false, message: true };
    return { label: look.label, time: format(secondsAt(s, now), look.format, s.mode === "up"), over: false, message: false };
  }

  // Milliseconds from `now` to the next time the clock on the wall shows `hhmm` ("HH:MM", local
  // time); a time that is now or has passed today means tomorrow's.
  function untilClock(now, hhmm) {
    const m = CLOCK.exec(hhmm);
    if (!m) return 0;
    const at = new Date(now);
    at.setHours(Number(m[1]), Number(m[2]), 0, 0);
    let target = at.getTime();
    if (target <= now) {
      at.setDate(at.getDate() + 1);  // by the calendar, not + 24 h: a day of a clock change stays right
      target = at.getTime();
    }
    return Math.min(target - now, DAY_MS + 3600 * 1000);
  }

  // --- Changes: each gives a new state ---

  function toggle(s, now) {
    const n = Object.assign({}, s);
    if (s.running && !finished(s, now)) {
      n.running = false;
      n.value = valueAt(s, now);
      n.anchor = 0;
      return n;
    }
    if (s.mode === "down" && s.until && (finished(s, now) || s.value === s.total)) return runUntil(s, now, s.until);
    const from = s.mode === "down" ? (finished(s, now) ? s.total : s.value) : s.value;
    n.running = true;
    n.anchor = s.mode === "down" ? now + from : now - from;
    return n;
  }

  function reset(s, now) {
    if (s.mode === "down" && s.until) {
      const total = clamp(untilClock(now, s.until), 1000, MAX_MS);
      return Object.assign({}, s, { running: false, anchor: 0, total, value: total });
    }
    return Object.assign({}, s, { running: false, anchor: 0, value: s.mode === "down" ? s.total : 0 });
  }

  function add(s, now, ms) {
    const n = Object.assign({}, s);
    if (s.running) {
      if (s.mode === "down") n.anchor = Math.min(Math.max(s.anchor, now) + ms, now + MAX_MS);
      else n.anchor = Math.min(s.anchor - ms, now);
      if (s.mode === "down" && n.anchor <= now) {  // taken below zero: it has ended now
        n.anchor = now;
      }
    } else {
      n.value = clamp(s.value + ms, 0, MAX_MS);
    }
    return n;
  }

  function setTotal(s, ms) {
    const total = clamp(Math.round(ms), 1000, MAX_MS);
    return Object.assign({}, s, { total, running: false, anchor: 0, until: "", value: s.mode === "down" ? total : 0 });
  }

  // A countdown to a time of day, started at once.
  function runUntil(s, now, hhmm) {
    const total = clamp(untilClock(now, hhmm), 1000, MAX_MS);
    return Object.assign({}, s, { mode: "down", until: hhmm, total, value: total, running: true, anchor: now + total });
  }

  function setMode(s, mode, now) {
    return reset(Object.assign({}, s, { mode: mode === "up" ? "up" : "down", until: "" }), now);
  }

  // What a hotkey does: the state after `action` at `now`, or null for an action not known.
  // "go5" sets 5 minutes and starts at once: a streamer reaching for a preset in a game wants
  // it running.
  function act(s, action, now) {
    if (action === "startpause") return toggle(s, now);
    if (action === "reset") return reset(s, now);
    if (action === "addminute") return add(s, now, 60000);
    if (action === "subminute") return add(s, now, -60000);
    if (action === "toggle") return Object.assign({}, s, { hidden: !s.hidden });
    const preset = /^go(\d+)$/.exec(action || "");
    if (preset && PRESETS.indexOf(Number(preset[1])) >= 0) {
      return toggle(setTotal(Object.assign({}, s, { mode: "down" }), Number(preset[1]) * 60000), now);
    }
    return null;
  }

  // --- Showing ---

  // Draws the state into `els` ({stage: a box standing for the 1920 x 1080 screen at `scale`,
  // block, label, time}) and gives the milliseconds until the picture next changes. The text is
  // made smaller when it would not fit inside the sheet's margins, so no size or place can push
  // it off the screen.
  function render(els, s, now, scale) {
    const look = s.look;
    const w = words(s, now);
    const { stage, block, label, time } = els;
    if (time.textContent !== w.time) time.textContent = w.time;
    if (label.textContent !== w.label) label.textContent = w.label;
    label.hidden = !w.label;
    const key = [JSON.stringify(look), scale, w.time.length, w.label, w.message ? w.time : ""].join("|");
    if (els.fitKey !== key) {
      els.fitKey = key;
      // The time is made as large as the room allows, up to the chosen size; a label wider than
      // the time's room is made smaller on its own rather than shrinking the time.
      const roomX = (1920 - 2 * MARGIN_X) * scale;
      const roomY = (1080 - 2 * MARGIN_Y) * scale;
      paint(els, look, scale, 1, 1);
      const pad = 2 * parseFloat(block.style.padding);
      const fit = fitFactor(time.scrollWidth + pad, Math.max(block.offsetHeight, block.scrollHeight), roomX, roomY);
      paint(els, look, scale, fit, fit);
      const labelFit = w.label ? fit * fitFactor(label.scrollWidth + pad * fit, 1, roomX, 1) : fit;
      if (labelFit < fit) paint(els, look, scale, fit, labelFit);
      els.fit = fit;
    }
    const running = low(s, now);
    put(time, "color", w.over ? look.overColour : running ? look.lowColour : look.colour);
    time.classList.toggle("low", running);
    put(label, "color", look.colour);
    put(stage, "padding", (MARGIN_Y * scale).toFixed(2) + "px " + (MARGIN_X * scale).toFixed(2) + "px");
    for (const place of PLACES) stage.classList.toggle("at-" + place, place === look.place);
    stage.classList.toggle("hidden", s.hidden);
    const flash = flashing(s, now);
    time.classList.toggle("flash", flash);
    time.classList.toggle("ended", finished(s, now));
    time.classList.toggle("over", w.over);
    time.classList.toggle("message", w.message && !w.over);
    time.classList.toggle("paused", !s.running && !finished(s, now) && s.value !== (s.mode === "down" ? s.total : 0));
    const phase = s.running ? (finished(s, now) ? "ended" : "running") : "stopped";
    if (time.dataset.state !== phase) time.dataset.state = phase;
    if (!s.running) return 60000;
    let next;
    if (w.over) {
      next = 1000 - (overAt(s, now) % 1000);
    } else {
      const v = valueAt(s, now);
      next = s.mode === "down" ? (v % 1000 || 1000) : 1000 - (v % 1000);
      if (finished(s, now) && !flash) return 60000;
    }
    if (flash) next = Math.min(next, s.anchor + FLASH_MS - now);
    return Math.max(5, next + 5);
  }

  // Writes an inline style only when it differs from what this page wrote last: an overlay at
  // rest then costs no style work at all.
  function put(el, name, value) {
    const kept = el.__put || (el.__put = {});
    if (kept[name] === value) return;
    kept[name] = value;
    el.style[name] = value;
  }

  // How much a box of width x height must shrink to fit a room of roomX x roomY; never grows.
  function fitFactor(width, height, roomX, roomY) {
    if (!(width > 0) || !(height > 0)) return 1;
    return Math.min(1, roomX / width, roomY / height);
  }

  // Font, outline and shadow of both lines: the time at `fit` of the chosen size, the label at
  // `labelFit`.
  function paint(els, look, scale, fit, labelFit) {
    const size = look.size * scale * fit;
    const { block, label, time } = els;
    block.style.fontFamily = FONTS[look.font];
    block.style.fontWeight = String(look.weight);
    time.style.fontSize = size.toFixed(2) + "px";
    const small = look.size * scale * labelFit * 0.3;
    label.style.fontSize = small.toFixed(2) + "px";
    // The outline is a stroke drawn under the fill (paint-order), so it grows outwards only and
    // keeps clean corners at any size; the block's padding makes room for it and the shadow.
    const stroke = look.outline ? Math.max(1, size * 0.06) : 0;
    for (const [el, px] of [[label, small], [time, size]]) {
      el.style.webkitTextStroke = stroke ? Math.max(1, px * 0.06).toFixed(2) + "px " + look.outlineColour : "0";
      el.style.textShadow = look.shadow
        ? "0 " + (px * 0.035).toFixed(2) + "px " + (px * 0.07).toFixed(2) + "px rgba(0, 0, 0, 0.55)"
        : "none";
    }
    const pad = stroke / 2 + (look.shadow ? size * 0.07 : 0);
    block.style.padding = pad.toFixed(2) + "px";
  }

  // Renders now and again whenever the picture changes (a running timer: at the turn of each
  // second; one at rest: only when told).
  function keepRendering(draw) {
    let timer = 0;
    const tick = () => {
      clearTimeout(timer);
      timer = setTimeout(tick, draw());
    };
    tick();
    return { now: tick };
  }

  window.Timer = { START, LOOK, PLACES, FONTS, FORMATS, SOUNDS, MAX_MS, PRESETS, act, clean, valueAt, overAt, secondsAt, format, words, finished,
                   untilClock, toggle, reset, add, setTotal, runUntil, setMode, render, fitFactor, keepRendering };
})();
