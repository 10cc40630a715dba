// The caption's state and how it looks, shared by the dock page and the overlay:
//   {lines: the prepared lines, index: the line in use, text: a line typed and shown at once
//    ("" when a prepared line is in use), shown, shownAt: when the words on screen came (ms on
//    this PC's clock), look: {...}}
// With look.autoHide (seconds, 0 = never), a line leaves the screen by itself that long after it
// came: every page works that moment out from shownAt, so the overlay needs no dock for it.
// With look.rotate (seconds, 0 = never), the prepared lines take turns on screen by themselves,
// each for that long, worked out the same way; a line typed and shown at once stays.
// The overlay shows one line at a time, as a lower third (a plate at a corner) or a banner (a
// band across the screen); a long line wraps, and one too long for three lines at the chosen
// size is made smaller, so no line runs off the screen.
"use strict";
(function () {
  const MAX_LINES = 50;
  const LINE_MAX = 200;
  const COLOUR = /^#[0-9a-fA-F]{6}$/;
  const PLACES = ["bottom-left", "bottom", "bottom-right", "top-left", "top", "top-right"];
  const FONTS = {
    sans: "\"Segoe UI\", \"Yu Gothic UI\", \"Meiryo\", \"Hiragino Sans\", \"Noto Sans CJK JP\", system-ui, sans-serif",
    round: "\"BIZ UDPGothic\", \"Meiryo\", \"Hiragino Maru Gothic ProN\", \"Noto Sans CJK JP\", system-ui, sans-serif",
    serif: "\"Yu Mincho\", \"YuMincho\", \"Noto Serif CJK JP\", Georgia, serif",
  };
  // Room on the 1920 x 1080 sheet: a margin around, and at most a third of its height.
  const MARGIN_X = 72;
  const MARGIN_Y = 56;
  const MAX_HEIGHT = 360;

  const LOOK = { style: "third", place: "bottom-left", size: 56, colour: "#ffffff", plateColour: "#141a26",
                 plateOpacity: 85, accent: "#4f8cff", weight: 700, font: "sans", outline: false,
                 outlineColour: "#000000", motion: "slide", autoHide: 0, rotate: 0, twoLine: false };
  const START = { lines: ["ただいま休憩中", "次はボス戦"], index: 0, text: "", shown: false, look: LOOK };

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const integer = (v, lo, hi, fallback) => (typeof v === "number" && isFinite(v) ? clamp(Math.round(v), lo, hi) : fallback);
  const flag = (v, fallback) => (typeof v === "boolean" ? v : fallback);
  // One line: no line breaks or control characters (the overlay wraps by itself), not too long.
  const tidy = (v) => (typeof v === "string" ? v.replace(/[\u0000-\u001f\u007f]+/g, " ").trim().slice(0, LINE_MAX) : "");

  function clean(s) {
    if (!s || typeof s !== "object") s = {};
    const l = s.look && typeof s.look === "object" ? s.look : {};
    const look = {
      style: l.style === "banner" ? "banner" : "third",
      place: PLACES.indexOf(l.place) >= 0 ? l.place : LOOK.place,
      size: integer(l.size, 20, 160, LOOK.size),
      colour: COLOUR.test(l.colour) ? l.colour.toLowerCase() : LOOK.colour,
      plateColour: COLOUR.test(l.plateColour) ? l.plateColour.toLowerCase() : LOOK.plateColour,
      plateOpacity: integer(l.plateOpacity, 0, 100, LOOK.plateOpacity),
      accent: COLOUR.test(l.accent) ? l.accent.toLowerCase() : LOOK.accent,
      weight: [400, 700, 900].indexOf(l.weight) >= 0 ? l.weight : LOOK.weight,
      font: Object.prototype.hasOwnProperty.call(FONTS, l.font) ? l.font : LOOK.font,
      outline: flag(l.outline, LOOK.outline),
      outlineColour: COLOUR.test(l.outlineColour) ? l.outlineColour.toLowerCase() : LOOK.outlineColour,
      motion: ["slide", "fade", "none"].indexOf(l.motion) >= 0 ? l.motion : LOOK.motion,
      autoHide: integer(l.autoHide, 0, 3600, LOOK.autoHide),
      rotate: integer(l.rotate, 0, 3600, LOOK.rotate),
      twoLine: flag(l.twoLine, LOOK.twoLine),
    };
    const lines = (Array.isArray(s.lines) ? s.lines : START.lines).slice(0, MAX_LINES).map(tidy);
    const index = integer(s.index, 0, Math.max(0, lines.length - 1), 0);
    const text = tidy(s.text);
    const shown = s.shown === true && (text !== "" || (lines[index] || "") !== "");
    const stamp = (v) => (typeof v === "number" && isFinite(v) && v > 0 ? v : 0);
    return { lines, index, text, shown, shownAt: stamp(s.shownAt), look, changed: stamp(s.changed) };
  }

  // Whether the prepared lines on screen take turns (a typed line, or fewer than two lines, stays).
  const rotating = (s) => s.shown && s.look.rotate > 0 && !s.text && s.shownAt > 0 &&
                          s.lines.filter((line) => line).length > 1;
  // The state as it stands at `now` after the turns taken since shownAt: the line on screen as
  // its index, and shownAt the moment it came. Every change starts from here.
  function settle(s, now) {
    if (!rotating(s) || now < s.shownAt) return s;
    const period = s.look.rotate * 1000;
    const turns = Math.floor((now - s.shownAt) / period);
    if (!turns) return s;
    const n = s.lines.length;
    let index = s.index;
    // Round the list as often as needed: only the turns past the last whole round move it.
    for (let k = turns % s.lines.filter((line) => line).length; k > 0; k--) {
      do index = (index + 1) % n; while (!s.lines[index]);
    }
    return Object.assign({}, s, { index, shownAt: s.shownAt + turns * period });
  }
  // The moment the picture next changes by itself (a turn, or the words leaving), or 0.
  const nextTurn = (s) => (rotating(s) ? s.shownAt + s.look.rotate * 1000 : 0);

  // The moment the words on screen leave by themselves, or 0 when they stay (lines that take
  // turns stay on screen).
  const hideAt = (s) => (s.shown && s.look.autoHide > 0 && s.shownAt && !rotating(s) ? s.shownAt + s.look.autoHide * 1000 : 0);
  // Whether the words are on screen at `now`.
  const onScreen = (s, now) => s.shown && !(hideAt(s) && now >= hideAt(s));
  // Words that come on screen now start their time anew.
  const fresh = (s, part) => clean(Object.assign({}, s, part, { shownAt: Date.now() }));

  // The words on screen when shown.
  const current = (s) => s.text || s.lines[s.index] || "";

  // The next (+1) or previous (-1) prepared line that has words, shown; a typed line on screen
  // gives way to it. The list goes round: after the last line comes the first.
  function step(s, direction) {
    s = settle(s, Date.now());
    const n = s.lines.length;
    if (!n) return s;
    let i = s.index;
    for (let k = 0; k < n; k++) {
      i = (i + direction + n) % n;
      if (s.lines[i]) return fresh(s, { index: i, text: "", shown: true });
    }
    return s;
  }

  const showLine = (s, index) => fresh(s, { index, text: "", shown: true });
  const showText = (s, text) => (tidy(text) ? fresh(s, { text: tidy(text), shown: true }) : s);
  // A line that hid itself counts as hidden: the toggle brings it back for another round.
  const toggle = (s) => (onScreen(s, Date.now()) ? clean(Object.assign({}, settle(s, Date.now()), { shown: false }))
                                                 : fresh(s, { shown: true }));

  function act(s, action) {
    if (action === "next") return step(s, 1);
    if (action === "prev") return step(s, -1);
    if (action === "toggle") return toggle(s);
    if (action === "hide") return clean(Object.assign({}, settle(s, Date.now()), { shown: false }));
    // "line3": the third prepared line, straight on screen; nothing for an empty or missing line.
    const line = /^line([1-9])$/.exec(action || "");
    if (line) return s.lines[Number(line[1]) - 1] ? showLine(s, Number(line[1]) - 1) : null;
    return null;
  }

  function fitFactor(width, height, roomX, roomY) {
    if (!(width > 0) || !(height > 0)) return 1;
    return Math.min(1, roomX / width, roomY / height);
  }

  const rgba = (hex, opacity) => {
    const n = parseInt(hex.slice(1), 16);
    return "rgba(" + (n >> 16) + ", " + ((n >> 8) & 255) + ", " + (n & 255) + ", " + (opacity / 100).toFixed(2) + ")";
  };

  // Puts `text` with the look into `els` ({stage, plate, words}) at `scale` of the sheet,
  // without animation; the overlay animates around it.
  function paint(els, look, text, scale) {
    const { stage, plate, words } = els;
    for (const place of PLACES) stage.classList.toggle("at-" + place, place === look.place);
    stage.classList.toggle("banner", look.style === "banner");
    stage.classList.toggle("third", look.style === "third");
    stage.style.padding = look.style === "banner"
      ? (MARGIN_Y * scale).toFixed(2) + "px 0"
      : (MARGIN_Y * scale).toFixed(2) + "px " + (MARGIN_X * scale).toFixed(2) + "px";
    plate.style.background = rgba(look.plateColour, look.plateOpacity);
    plate.style.setProperty("--accent", look.accent);
    plate.style.maxWidth = look.style === "banner" ? "none" : ((1920 - 2 * MARGIN_X) * scale).toFixed(2) + "px";
    words.style.color = look.colour;
    words.style.fontFamily = FONTS[look.font];
    words.style.fontWeight = String(look.weight);
    words.classList.toggle("outlined", look.outline);
    words.style.setProperty("--outline", look.outlineColour);
    // A two-line plate, as lower thirds have: the words before the first "｜" (a name) large, the
    // rest (a title) smaller under them.
    const cut = look.twoLine ? text.search(/[｜|]/) : -1;
    const written = (cut >= 0 ? "2:" : "1:") + text;
    if (words.dataset.written !== written) {
      words.dataset.written = written;
      if (cut >= 0) {
        const main = document.createElement("span");
        main.className = "main";
        main.textContent = text.slice(0, cut).trim();
        const sub = document.createElement("span");
        sub.className = "sub";
        sub.textContent = text.slice(cut + 1).trim();
        words.replaceChildren(main, sub);
      } else {
        words.textContent = text;
      }
    }
    const key = JSON.stringify(look) + "|" + scale + "|" + text;
    if (els.fitKey === key) return;
    els.fitKey = key;
    const size = look.size * scale;
    words.style.fontSize = size.toFixed(2) + "px";
    const fit = fitFactor(1, plate.offsetHeight, 1, MAX_HEIGHT * scale);
    if (fit < 1) words.style.fontSize = (size * fit).toFixed(2) + "px";
    // Shrinking the font lets the lines hold more, so one pass can leave room; a second pass
    // catches a line that still does not fit.
    const again = fitFactor(1, plate.offsetHeight, 1, MAX_HEIGHT * scale);
    if (again < 1) words.style.fontSize = (size * fit * again).toFixed(2) + "px";
  }

  // Shows states one after another with a short way in and out: a new line leaves the old one
  // out first. `els` as for `paint`; `onIdle` after each settled change (for the tests' sake).
  function presenter(els) {
    let want = null;      // {state, scale} last asked for
    let onScreen = null;  // {text, lookKey} painted and visible, or null
    let busy = false;
    const moves = (look) => {
      if (look.motion === "none" || !els.plate.animate ||
          (window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches)) return null;
      const away = look.motion === "fade" ? "none"
        : look.style === "banner" ? (look.place.indexOf("top") === 0 ? "translateY(-110%)" : "translateY(110%)")
        : look.place.indexOf("right") > 0 ? "translateX(40px)" : "translateX(-40px)";
      return [{ opacity: 0, transform: away }, { opacity: 1, transform: "none" }];
    };
    const run = (frames, ms) => new Promise((resolve) => {
      const a = els.plate.animate(frames, { duration: ms, easing: "cubic-bezier(.2,.8,.2,1)", fill: "both" });
      a.onfinish = a.oncancel = () => resolve(a);
    });
    async function settle() {
      if (busy) return;
      busy = true;
      while (want) {
        const { state, scale } = want;
        want = null;
        const text = state.shown ? current(state) : "";
        const lookKey = JSON.stringify(state.look) + "|" + scale;
        const frames = moves(state.look);
        if (onScreen && onScreen.text === text) {
          paint(els, state.look, text, scale);  // the same words: a change of look shows at once
          onScreen.lookKey = lookKey;
          continue;
        }
        if (onScreen) {
          if (frames) (await run(frames.slice().reverse(), 200)).cancel();
          els.stage.classList.add("empty");
          onScreen = null;
        }
        if (!text) continue;
        paint(els, state.look, text, scale);
        els.stage.classList.remove("empty");
        onScreen = { text, lookKey };
        if (frames) (await run(frames, 320)).cancel();
      }
      busy = false;
      els.stage.dataset.showing = onScreen ? onScreen.text : "";
    }
    return {
      set(state, scale) {
        want = { state, scale };
        settle();
      },
    };
  }

  // Shows `state` through `screen` (a presenter) at `scale`, and again at the moment its words
  // leave by themselves; no timer runs while nothing is due.
  function keepShowing(screen) {
    let timer = 0;
    return function show(state, scale) {
      clearTimeout(timer);
      const now = Date.now();
      const s = settle(state, now);
      screen.set(Object.assign({}, s, { shown: onScreen(s, now) }), scale);
      const at = nextTurn(s) || hideAt(s);
      if (at > now) timer = setTimeout(() => show(state, scale), at - now + 5);
    };
  }

  window.Caption = { presenter, START, LOOK, PLACES, FONTS, MAX_LINES, LINE_MAX, clean, current, step, showLine, showText,
                     toggle, act, fitFactor, paint, hideAt, onScreen, keepShowing, settle, nextTurn };
})();
