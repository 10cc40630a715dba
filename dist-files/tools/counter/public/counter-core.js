// The counter's state and how it looks, shared by the dock page and the overlay:
//   {counters: [{id, name, value, step, min, goal, before, after}], hidden, look: {...}}
// `before` and `after` are short texts around the number on screen (「デス 3回」).
// `min` and `goal` are numbers or null (no minimum, no goal). A value never goes below its
// minimum; reaching the goal shows the counter in the goal colour. `undo` holds the counters as
// they were before each of the last changes of a count (newest last), so that a slip of the
// hand, a reset or a removed counter can be taken back from the dock or by a hotkey.
"use strict";
(function () {
  const MAX_COUNTERS = 6;
  const LIMIT = 999999;
  const NAME_MAX = 20;
  const AFFIX_MAX = 8;
  const UNDO_MAX = 20;
  const COLOUR = /^#[0-9a-fA-F]{6}$/;
  const PLACES = ["top-left", "top", "top-right", "left", "center", "right", "bottom-left", "bottom", "bottom-right"];
  const FONTS = {
    sans: "\"Segoe UI\", \"Yu Gothic UI\", \"Meiryo\", \"Hiragino Sans\", \"Noto Sans CJK JP\", system-ui, sans-serif",
    mono: "\"Cascadia Mono\", Consolas, \"BIZ UDGothic\", \"Noto Sans Mono CJK JP\", ui-monospace, monospace",
    serif: "\"Yu Mincho\", \"YuMincho\", \"Noto Serif CJK JP\", Georgia, serif",
  };
  const MARGIN_X = 64;
  const MARGIN_Y = 48;

  const LOOK = { size: 96, colour: "#ffffff", goalColour: "#ffd60a", weight: 700, font: "sans", outline: true,
                 outlineColour: "#111111", shadow: true, plate: true, place: "top-left", layout: "row" };
  const START = { counters: [{ id: "c1", name: "デス", value: 0, step: 1, min: 0, goal: null }],
                  hidden: false, look: LOOK };

  const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
  const integer = (v, lo, hi, fallback) => (typeof v === "number" && isFinite(v) ? clamp(Math.round(v), lo, hi) : fallback);
  const optional = (v) => (typeof v === "number" && isFinite(v) ? clamp(Math.round(v), -LIMIT, LIMIT) : null);
  const flag = (v, fallback) => (typeof v === "boolean" ? v : fallback);
  const name = (v) => (typeof v === "string" ? v.replace(/[\u0000-\u001f\u007f]+/g, " ").trim().slice(0, NAME_MAX) : "");

  function cleanCounter(c, index, used) {
    if (!c || typeof c !== "object") c = {};
    let id = typeof c.id === "string" && /^[a-z0-9]{1,12}$/.test(c.id) ? c.id : "";
    if (!id || used.has(id)) {
      for (let n = index + 1; ; n++) {
        if (!used.has("c" + n)) {
          id = "c" + n;
          break;
        }
      }
    }
    used.add(id);
    const min = optional(c.min);
    const value = integer(c.value, min === null ? -LIMIT : min, LIMIT, min === null ? 0 : Math.max(0, min));
    return { id, name: name(c.name), value, step: integer(c.step, 1, 1000, 1), min, goal: optional(c.goal),
             before: name(c.before).slice(0, AFFIX_MAX), after: name(c.after).slice(0, AFFIX_MAX) };
  }

  // A state from outside (storage, another page) made safe, or the start state.
  function clean(s) {
    if (!s || typeof s !== "object") s = {};
    const l = s.look && typeof s.look === "object" ? s.look : {};
    const look = {
      size: integer(l.size, 24, 400, LOOK.size),
      colour: COLOUR.test(l.colour) ? l.colour.toLowerCase() : LOOK.colour,
      goalColour: COLOUR.test(l.goalColour) ? l.goalColour.toLowerCase() : LOOK.goalColour,
      weight: [400, 700, 900].indexOf(l.weight) >= 0 ? l.weight : LOOK.weight,
      font: Object.prototype.hasOwnProperty.call(FONTS, l.font) ? l.font : LOOK.font,
      outline: flag(l.outline, LOOK.outline),
      outlineColour: COLOUR.test(l.outlineColour) ? l.outlineColour.toLowerCase() : LOOK.outlineColour,
      shadow: flag(l.shadow, LOOK.shadow),
      plate: flag(l.plate, LOOK.plate),
      place: PLACES.indexOf(l.place) >= 0 ? l.place : LOOK.place,
      layout: l.layout === "column" ? "column" : "row",
    };
    const cleanList = (list) => {
      const used = new Set();
      return list.slice(0, MAX_COUNTERS).map((c, i) => cleanCounter(c, i, used));
    };
    const counters = cleanList(Array.isArray(s.counters) ? s.counters : START.counters);
    const undo = (Array.isArray(s.undo) ? s.undo : []).filter((list) => Array.isArray(list) && list.length)
      .slice(-UNDO_MAX).map(cleanList);
    return { counters: counters.length ? counters : START.counters.slice(), hidden: s.hidden === true, look,
             undo, changed: typeof s.changed === "number" && isFinite(s.changed) && s.changed > 0 ? s.changed : 0 };
  }

  // The counts and the counters in them, as far as undo is concerned (names and rules are not).
  const countsOf = (counters) => counters.map((c) => c.id + "=" + c.value).join(",");

  // `next` made from `prev` by a person: when it changed a count or the list of counters, the
  // counters before it go on the undo list. A change that already set the list (an undo) is
  // left as it is.
  function remember(prev, next) {
    if (!next || next === prev || next.undo !== prev.undo) return next;
    if (countsOf(prev.counters) === countsOf(next.counters)) return next;
    const undo = (prev.undo || []).concat([prev.counters]).slice(-UNDO_MAX);
    return Object.assign({}, next, { undo });
  }

  // Takes back the last change of a count: the counters' values as they were, a removed counter
  // back in its place, one added since gone. Names and rules typed since stay.
  function undo(s) {
    const list = s.undo || [];
    if (!list.length) return s;
    const before = list[list.length - 1];
    const counters = before.map((b) => {
      const now = s.counters.find((c) => c.id === b.id);
      return now ? Object.assign({}, now, { value: b.value }) : b;
    });
    return Object.assign({}, s, { counters, undo: list.slice(0, -1) });
  }

  // What undo would do, in words for the dock: "" when there is nothing to take back.
  function undoText(s) {
    const list = s.undo || [];
    if (!list.length) return "";
    const before = list[list.length - 1];
    const label = (c, i) => (c.name ? "「" + c.name + "」" : "カウンター " + (i + 1));
    for (let i = 0; i < before.length; i++) {
      const b = before[i];
      const now = s.counters.find((c) => c.id === b.id);
      if (!now) return label(b, i) + "（" + b.value + "）が戻ります";
      if (now.value !== b.value) return label(now, s.counters.indexOf(now)) + "が " + now.value + " から " + b.value + " に戻ります";
    }
    const added = s.counters.find((c) => !before.some((b) => b.id === c.id));
    return added ? label(added, s.counters.indexOf(added)) + "がなくなります" : "ひとつ前の数に戻ります";
  }

  const withCounter = (s, index, part) => {
    if (!s.counters[index]) return s;
    const counters = s.counters.slice();
    counters[index] = cleanCounter(Object.assign({}, counters[index], part), index, new Set());
    counters[index].id = s.counters[index].id;
    return Object.assign({}, s, { counters });
  };

  // One step up (+1) or down (-1) for the counter at `index`, held at its minimum.
  function bump(s, index, direction) {
    const c = s.counters[index];
    if (!c) return s;
    const lowest = c.min === null ? -LIMIT : c.min;
    return withCounter(s, index, { value: clamp(c.value + direction * c.step, lowest, LIMIT) });
  }

  // Back to where a count starts: 0, or the minimum when that is above 0.
  function resetOne(s, index) {
    const c = s.counters[index];
    if (!c) return s;
    return withCounter(s, index, { value: c.min !== null && c.min > 0 ? c.min : 0 });
  }

  function setCounter(s, index, part) {
    return withCounter(s, index, part);
  }

  function addCounter(s, label) {
    if (s.counters.length >= MAX_COUNTERS) return s;
    const used = new Set(s.counters.map((c) => c.id));
    const fresh = cleanCounter({ name: label, value: 0, step: 1, min: 0, goal: null }, s.counters.length, used);
    return Object.assign({}, s, { counters: s.counters.concat([fresh]) });
  }

  function removeCounter(s, index) {
    if (s.counters.length <= 1 || !s.counters[index]) return s;
    return Object.assign({}, s, { counters: s.counters.filter((_, i) => i !== index) });
  }

  // What a hotkey does: the new state, or null for an action not known (or a counter not there).
  function act(s, action, now) {
    if (action === "toggle") return Object.assign({}, s, { hidden: !s.hidden });
    if (action === "undo") return undo(s);
    const m = /^(inc|dec|reset)([1-9])$/.exec(action || "");
    if (!m) return null;
    const index = Number(m[2]) - 1;
    if (!s.counters[index]) return null;
    if (m[1] === "reset") return remember(s, resetOne(s, index));
    return remember(s, bump(s, index, m[1] === "inc" ? 1 : -1));
  }

  const reached = (c) => c.goal !== null && c.value >= c.goal;
  const valueText = (c) => String(c.value) + (c.goal !== null ? " / " + c.goal : "");

  function fitFactor(width, height, roomX, roomY) {
    if (!(width > 0) || !(height > 0)) return 1;
    return Math.min(1, roomX / width, roomY / height);
  }

  // Draws the state into `els` ({stage: a box standing for the 1920 x 1080 screen at `scale`,
  // list}); a counter whose value changed since the last drawing gets a short jump (`animate`).
  function render(els, s, scale, animate) {
    const look = s.look;
    const { stage, list } = els;
    els.items = els.items || new Map();
    const seen = new Set();
    s.counters.forEach((c, i) => {
      let item = els.items.get(c.id);
      if (!item) {
        item = { root: document.createElement("div"), name: document.createElement("span"),
                 value: document.createElement("span"), goal: document.createElement("span"),
                 before: document.createElement("span"), after: document.createElement("span"), last: null };
        item.root.className = "item";
        item.name.className = "name";
        item.value.className = "value";
        item.goal.className = "goal";
        item.before.className = "affix before";
        item.after.className = "affix after";
        const line = document.createElement("span");
        line.className = "line";
        line.append(item.before, item.value, item.goal, item.after);
        item.root.append(item.name, line);
        els.items.set(c.id, item);
      }
      if (list.children[i] !== item.root) list.insertBefore(item.root, list.children[i] || null);
      seen.add(c.id);
      item.root.dataset.id = c.id;
      if (item.name.textContent !== c.name) item.name.textContent = c.name;
      item.name.hidden = !c.name;
      const text = String(c.value);
      if (item.value.textContent !== text) item.value.textContent = text;
      const goal = c.goal !== null ? "/" + c.goal : "";
      if (item.goal.textContent !== goal) item.goal.textContent = goal;
      item.goal.hidden = !goal;
      for (const part of ["before", "after"]) {
        if (item[part].textContent !== c[part]) item[part].textContent = c[part];
        item[part].hidden = !c[part];
      }
      item.root.classList.toggle("done", reached(c));
      if (animate && item.last !== null && item.last !== c.value && item.value.animate) {
        const up = c.value > item.last;
        item.value.animate([{ transform: "scale(" + (up ? 1.28 : 0.8) + ")", opacity: 0.7 }, { transform: "none", opacity: 1 }],
                           { duration: 320, easing: "cubic-bezier(.2,.9,.3,1.3)" });
      }
      item.last = c.value;
    });
    for (const [id, item] of els.items) {
      if (!seen.has(id)) {
        item.root.remove();
        els.items.delete(id);
      }
    }
    list.className = "counters " + (look.layout === "column" ? "stacked" : "side") + (look.plate ? " plated" : "") +
                     (look.outline ? " outlined" : "") + (look.shadow ? " shadowed" : "");
    list.style.setProperty("--outline", look.outlineColour);
    for (const place of PLACES) stage.classList.toggle("at-" + place, place === look.place);
    stage.classList.toggle("hidden", s.hidden);
    stage.style.padding = (MARGIN_Y * scale).toFixed(2) + "px " + (MARGIN_X * scale).toFixed(2) + "px";
    list.style.setProperty("--goal", look.goalColour);
    list.style.color = look.colour;
    list.style.fontFamily = FONTS[look.font];
    list.style.fontWeight = String(look.weight);
    const key = JSON.stringify(look) + "|" + scale + "|" +
                s.counters.map((c) => c.name + ":" + c.before + ":" + c.after + ":" + valueText(c).length).join(",");
    if (els.fitKey !== key) {
      els.fitKey = key;
      paint(list, look, scale, 1);
      const fit = fitFactor(list.offsetWidth, list.offsetHeight, (1920 - 2 * MARGIN_X) * scale, (1080 - 2 * MARGIN_Y) * scale);
      if (fit < 1) paint(list, look, scale, fit);
    }
  }

  // The outline and the shadow are in the stylesheet, in em of each line, so the names and the
  // values get strokes in proportion to their own size.
  function paint(list, look, scale, fit) {
    list.style.fontSize = (look.size * scale * fit).toFixed(2) + "px";
  }

  window.Counter = { START, LOOK, PLACES, FONTS, MAX_COUNTERS, clean, bump, resetOne, setCounter, addCounter,
                     removeCounter, remember, undo, undoText, act, reached, valueText, fitFactor, render };
})();
