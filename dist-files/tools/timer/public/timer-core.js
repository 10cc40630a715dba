// The timer's state and how it looks, shared by the dock page and the overlay. The state names
// moments on the wall clock rather than counting ticks, so every page on this PC shows the same
// second and a page that reconnects picks up where the others are:
//   {mode: "down"|"up", total: ms set for a countdown, running,
//    anchor: while running, the moment a countdown reaches zero or a count-up started,
//    value: while stopped, the time left (down) or counted (up), look: {...}}
// A countdown that reaches zero stays at 0:00, flashes for ten seconds and then rests there;
// starting it again begins the set time anew, and adding a minute runs on from 1:00.
"use strict";
(function () {
  const FLASH_MS = 10000;
  const MAX_MS = 100 * 3600 * 1000 - 1000;  // 99:59:59
  const COLOUR = /^#[0-9a-fA-F]{6}$/;
  const PLACES = ["top-left", "top", "top-right", "left", "center", "right", "bottom-left", "bottom", "bottom-right"];
  const FONTS = {
    sans: "\"Segoe UI\", \"Yu Gothic UI\", \"Meiryo\", \"Hiragino Sans\", \"Noto Sans CJK JP\", system-ui, sans-serif",
    mono: "\"Cascadia Mono\", Consolas, \"BIZ UDGothic\", \"Noto Sans Mono CJK JP\", ui-monospace, monospace",
    serif: "\"Yu Mincho\", \"YuMincho\", \"Noto Serif CJK JP\", Georgia, serif",
  };

  const LOOK = { size: 200, colour: "#ffffff", weight: 700, font: "sans", outline: true,
                 outlineColour: "#111111", shadow: true, place: "center" };
  const START = { mode: "down", total: 300000, running: false, anchor: 0, value: 300000, look: LOOK };

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const whole = (v, lo, hi, fallback) => (typeof v === "number" && isFinite(v) ? clamp(Math.round(v), lo, hi) : fallback);

  // A state from outside (storage, another page) made safe, or the start state.
  function clean(s) {
    if (!s || typeof s !== "object") s = {};
    const l = s.look && typeof s.look === "object" ? s.look : {};
    const look = {
      size: whole(l.size, 24, 600, LOOK.size),
      colour: COLOUR.test(l.colour) ? l.colour.toLowerCase() : LOOK.colour,
      weight: [400, 700, 900].indexOf(l.weight) >= 0 ? l.weight : LOOK.weight,
      font: Object.prototype.hasOwnProperty.call(FONTS, l.font) ? l.font : LOOK.font,
      outline: typeof l.outline === "boolean" ? l.outline : LOOK.outline,
      outlineColour: COLOUR.test(l.outlineColour) ? l.outlineColour.toLowerCase() : LOOK.outlineColour,
      shadow: typeof l.shadow === "boolean" ? l.shadow : LOOK.shadow,
      place: PLACES.indexOf(l.place) >= 0 ? l.place : LOOK.place,
    };
    const mode = s.mode === "up" ? "up" : "down";
    const total = whole(s.total, 1000, MAX_MS, START.total);
    const running = s.running === true && typeof s.anchor === "number" && isFinite(s.anchor);
    return { mode, total, running, anchor: running ? s.anchor : 0,
             value: whole(s.value, 0, MAX_MS, mode === "down" ? total : 0), look };
  }

  // Milliseconds left (down) or counted (up) at `now`.
  function valueAt(s, now) {
    if (!s.running) return s.value;
    return s.mode === "down" ? Math.max(0, s.anchor - now) : Math.min(MAX_MS, Math.max(0, now - s.anchor));
  }

  // A countdown shows the seconds it has begun (4:59.2 shows 5:00), so 0:00 comes at zero.
  function secondsAt(s, now) {
    const v = valueAt(s, now);
    return s.mode === "down" ? Math.ceil(v / 1000) : Math.floor(v / 1000);
  }

  function format(seconds) {
    const h = Math.floor(seconds / 3600);
    const m = Math.floor(seconds / 60) % 60;
    const sec = seconds % 60;
    const two = (n) => (n < 10 ? "0" : "") + n;
    return h > 0 ? h + ":" + two(m) + ":" + two(sec) : two(m) + ":" + two(sec);
  }

  const finished = (s, now) => s.mode === "down" && valueAt(s, now) === 0;
  const flashing = (s, now) => s.mode === "down" && s.running && now >= s.anchor && now < s.anchor + FLASH_MS;

  // --- Changes: each gives a new state ---

  function toggle(s, now) {
    const n = Object.assign({}, s);
    if (s.running && !finished(s, now)) {
      n.running = false;
      n.value = valueAt(s, now);
      n.anchor = 0;
      return n;
    }
    const from = s.mode === "down" ? (finished(s, now) ? s.total : s.value) : s.value;
    n.running = true;
    n.anchor = s.mode === "down" ? now + from : now - from;
    return n;
  }

  function reset(s) {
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
    return Object.assign({}, s, { total, running: false, anchor: 0, value: s.mode === "down" ? total : 0 });
  }

  function setMode(s, mode) {
    return reset(Object.assign({}, s, { mode: mode === "up" ? "up" : "down" }));
  }

  // --- Showing ---

  // Draws the state into `stage` (a box standing for the 1920 x 1080 screen, `scale` of it) and
  // its time element; gives the milliseconds until the picture next changes.
  function render(stage, time, s, now, scale) {
    const look = s.look;
    const text = format(secondsAt(s, now));
    if (time.textContent !== text) time.textContent = text;
    const size = look.size * scale;
    time.style.fontSize = size.toFixed(2) + "px";
    time.style.color = look.colour;
    time.style.fontWeight = String(look.weight);
    time.style.fontFamily = FONTS[look.font];
    const shadows = [];
    if (look.outline) {
      const t = Math.max(1, look.size * 0.03 * scale);
      for (let i = 0; i < 16; i++) {
        const a = (i / 16) * Math.PI * 2;
        shadows.push((Math.cos(a) * t).toFixed(2) + "px " + (Math.sin(a) * t).toFixed(2) + "px 0 " + look.outlineColour);
      }
    }
    if (look.shadow) {
      const d = look.size * 0.035 * scale;
      shadows.push("0 " + d.toFixed(2) + "px " + (d * 2).toFixed(2) + "px rgba(0, 0, 0, 0.55)");
    }
    time.style.textShadow = shadows.length ? shadows.join(", ") : "none";
    stage.style.padding = (48 * scale).toFixed(2) + "px " + (64 * scale).toFixed(2) + "px";
    for (const place of PLACES) stage.classList.toggle("at-" + place, place === look.place);
    const flash = flashing(s, now);
    time.classList.toggle("flash", flash);
    time.classList.toggle("ended", finished(s, now));
    time.classList.toggle("paused", !s.running && !finished(s, now) && s.value !== (s.mode === "down" ? s.total : 0));
    time.dataset.state = s.running ? (finished(s, now) ? "ended" : "running") : "stopped";
    if (!s.running) return 60000;
    const v = valueAt(s, now);
    let next = s.mode === "down" ? (v % 1000 || 1000) : 1000 - (v % 1000);
    if (flash) next = Math.min(next, s.anchor + FLASH_MS - now);
    if (finished(s, now) && !flash) return 60000;
    return Math.max(5, next + 5);
  }

  // Renders now and again whenever the picture changes, until `stop()`.
  function keepRendering(draw) {
    let timer = 0;
    const tick = () => {
      clearTimeout(timer);
      timer = setTimeout(tick, Math.min(1000, draw()));
    };
    tick();
    return { now: tick };
  }

  window.Timer = { START, LOOK, PLACES, FONTS, clean, valueAt, secondsAt, format, finished, toggle, reset,
                   add, setTotal, setMode, render, keepRendering };
})();
