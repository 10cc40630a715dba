// The counter's dock page: names, values and rules of the counters, and their look. It keeps
// the state in the browser's storage (so the counts survive a restart of OBS and of Dorivo),
// tells every overlay the whole state after each change and whenever one asks, and carries out
// the hotkeys.
"use strict";
(function () {
  const C = window.Counter;
  const $ = (id) => document.getElementById(id);
  const STORE = "counter.state";
  const QUICK = ["#ffffff", "#ffd60a", "#ff453a", "#5ac8fa", "#30d158"];
  const NAMES = ["デス", "勝ち", "負け", "キル", "ミス", "連勝"];

  // The page library keeps the state (so the counts outlive a restart of OBS), hands it to the
  // other pages and carries the hotkeys out here; every change goes through `change`.
  let state;
  const dock = Dorivo.connectDock({ kept: STORE, start: C.START, clean: C.clean, act: C.act,
                                    show: (next) => { state = next; show(); },
                                    status: $("linkState"), views: $("viewState"),
                                    noView: $("noView") });
  state = dock.state();
  // A change of a count goes on the undo list, whoever made it.
  const change = (next) => dock.change(C.remember(state, next));

  // Text typed with an input method is not the streamer's until it is committed: no step of a
  // composition reaches the stream, the committed text goes at once.
  function onTyped(field, commit) {
    field.addEventListener("input", (event) => {
      if (!event.isComposing) commit();
    });
    field.addEventListener("compositionend", () => commit());
  }

  // --- The counters' rows ---

  const rows = [];
  const numberOrNull = (text) => (String(text).trim() === "" ? null : Math.round(Number(text)));

  function makeRow(index) {
    const row = document.createElement("div");
    row.className = "row";
    const top = document.createElement("div");
    top.className = "top";
    const nameField = document.createElement("input");
    nameField.type = "text";
    nameField.className = "nameField";
    nameField.maxLength = 20;
    nameField.placeholder = "名前（例: デス）";
    nameField.spellcheck = false;
    nameField.setAttribute("aria-label", "カウンター " + (index + 1) + " の名前");
    const key = document.createElement("span");
    key.className = "key";
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "remove";
    remove.textContent = "消す";
    top.append(nameField, key, remove);

    const count = document.createElement("div");
    count.className = "count";
    const minus = document.createElement("button");
    minus.type = "button";
    minus.className = "minus";
    minus.textContent = "−";
    minus.setAttribute("aria-label", "減らす");
    const valueField = document.createElement("input");
    valueField.type = "number";
    valueField.className = "valueField";
    valueField.inputMode = "numeric";
    valueField.setAttribute("aria-label", "今の数");
    const plus = document.createElement("button");
    plus.type = "button";
    plus.className = "plus";
    plus.textContent = "+";
    plus.setAttribute("aria-label", "増やす");
    const reset = document.createElement("button");
    reset.type = "button";
    reset.className = "reset";
    reset.textContent = "リセット";
    count.append(minus, valueField, plus, reset);

    const rules = document.createElement("div");
    rules.className = "rules";
    const field = (text, cls, placeholder) => {
      const label = document.createElement("label");
      const input = document.createElement("input");
      input.type = "number";
      input.className = cls;
      input.placeholder = placeholder;
      label.append(document.createTextNode(text), input);
      rules.appendChild(label);
      return input;
    };
    const step = field("1 回で", "stepField", "1");
    step.min = "1";
    const min = field("下限", "minField", "なし");
    const goal = field("目標", "goalField", "なし");
    // Text before and after the number on screen.
    const affix = (text, cls, placeholder) => {
      const input = field(text, cls, placeholder);
      input.type = "text";
      input.maxLength = 8;
      input.spellcheck = false;
      return input;
    };
    const before = affix("数の前", "beforeField", "なし");
    const after = affix("後", "afterField", "例: 回");
    row.append(top, count, rules);

    const at = () => rows.indexOf(parts);
    onTyped(nameField, () => change(C.setCounter(state, at(), { name: nameField.value })));
    minus.addEventListener("click", () => change(C.bump(state, at(), -1)));
    plus.addEventListener("click", () => change(C.bump(state, at(), 1)));
    reset.addEventListener("click", () => {
      const c = state.counters[at()];
      const next = C.resetOne(state, at());
      if (!c || next.counters[at()].value === c.value) return;
      change(next);
      // A reset is one click: it says at once how to get the count back.
      undoNote((c.name ? "「" + c.name + "」" : "カウンター " + (at() + 1)) + "を " + c.value +
               " から " + next.counters[at()].value + " にしました。「↶ ひとつ戻す」で " + c.value + " に戻せます");
    });
    valueField.addEventListener("change", () => {
      const v = numberOrNull(valueField.value);
      if (v === null || !isFinite(v)) return show();
      const c = state.counters[at()];
      change(C.setCounter(state, at(), { value: c.min !== null ? Math.max(c.min, v) : v }));
    });
    step.addEventListener("change", () => change(C.setCounter(state, at(), { step: numberOrNull(step.value) || 1 })));
    min.addEventListener("change", () => {
      const m = numberOrNull(min.value);
      const c = state.counters[at()];
      change(C.setCounter(state, at(), { min: m, value: m !== null ? Math.max(m, c.value) : c.value }));
    });
    goal.addEventListener("change", () => change(C.setCounter(state, at(), { goal: numberOrNull(goal.value) })));
    onTyped(before, () => change(C.setCounter(state, at(), { before: before.value })));
    onTyped(after, () => change(C.setCounter(state, at(), { after: after.value })));
    remove.addEventListener("click", () => {
      const c = state.counters[at()];
      if (remove.dataset.sure !== "yes") {
        // Two presses: a count is a stream's history, not lost to a slip of the mouse.
        remove.dataset.sure = "yes";
        remove.textContent = "本当に消す";
        setTimeout(() => {
          remove.dataset.sure = "";
          remove.textContent = "消す";
        }, 3000);
        return;
      }
      if (!c) return;
      change(C.removeCounter(state, at()));
      undoNote((c.name ? "「" + c.name + "」" : "カウンター") + "を消しました。「↶ ひとつ戻す」で数ごと戻せます");
    });
    const parts = { row, nameField, key, remove, valueField, step, min, goal, before, after };
    return parts;
  }

  function showRows() {
    while (rows.length < state.counters.length) {
      const parts = makeRow(rows.length);
      rows.push(parts);
      $("rows").appendChild(parts.row);
    }
    while (rows.length > state.counters.length) rows.pop().row.remove();
    const active = document.activeElement;
    const put = (input, value) => {
      if (input !== active) input.value = value;
    };
    state.counters.forEach((c, i) => {
      const r = rows[i];
      put(r.nameField, c.name);
      put(r.valueField, String(c.value));
      put(r.step, String(c.step));
      put(r.min, c.min === null ? "" : String(c.min));
      put(r.goal, c.goal === null ? "" : String(c.goal));
      put(r.before, c.before);
      put(r.after, c.after);
      r.key.textContent = "キー: カウンター " + (i + 1);
      r.remove.hidden = state.counters.length <= 1;
      r.row.classList.toggle("done", C.reached(c));
    });
    $("add").disabled = state.counters.length >= C.MAX_COUNTERS;
    $("add").textContent = state.counters.length >= C.MAX_COUNTERS
      ? "カウンターは " + C.MAX_COUNTERS + " つまでです" : "＋ カウンターを足す";
  }

  $("add").addEventListener("click", () => {
    const taken = new Set(state.counters.map((c) => c.name));
    change(C.addCounter(state, NAMES.find((n) => !taken.has(n)) || ""));
  });
  $("show").addEventListener("click", () => change(Object.assign({}, state, { hidden: !state.hidden })));
  $("undo").addEventListener("click", () => {
    freshNote = "";
    change(C.undo(state));
  });

  // Under the undo button: what it would take back. Right after a reset or a removal, that
  // stands out for a while, so a slip is noticed while it is still one click to mend.
  let freshNote = "";
  let freshTimer = 0;
  function undoNote(text) {
    freshNote = text;
    clearTimeout(freshTimer);
    freshTimer = setTimeout(() => {
      freshNote = "";
      showUndo();
    }, 15000);
    showUndo();
  }
  function showUndo() {
    const what = C.undoText(state);
    if (!what) freshNote = "";
    $("undo").disabled = !what;
    $("undoNote").textContent = freshNote || (what ? "ひとつ戻すと、" + what : "");
    $("undoNote").classList.toggle("fresh", !!freshNote);
  }

  // --- The look ---

  for (const colour of QUICK) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "chip";
    button.title = colour;
    button.setAttribute("aria-label", "文字の色 " + colour);
    button.style.setProperty("--chip", colour);
    button.addEventListener("click", () => setLook({ colour }));
    $("quickColours").appendChild(button);
  }
  const setLook = (part) => change(Object.assign({}, state, { look: Object.assign({}, state.look, part) }));
  $("size").addEventListener("input", (e) => setLook({ size: Number(e.target.value) }));
  $("colour").addEventListener("input", (e) => setLook({ colour: e.target.value }));
  $("goalColour").addEventListener("input", (e) => setLook({ goalColour: e.target.value }));
  $("weight").addEventListener("change", (e) => setLook({ weight: Number(e.target.value) }));
  $("font").addEventListener("change", (e) => setLook({ font: e.target.value }));
  $("outline").addEventListener("change", (e) => setLook({ outline: e.target.checked }));
  $("outlineColour").addEventListener("input", (e) => setLook({ outlineColour: e.target.value, outline: true }));
  $("shadow").addEventListener("change", (e) => setLook({ shadow: e.target.checked }));
  $("plate").addEventListener("change", (e) => setLook({ plate: e.target.checked }));
  $("place").addEventListener("change", (e) => setLook({ place: e.target.value }));
  $("layoutRow").addEventListener("click", () => setLook({ layout: "row" }));
  $("layoutColumn").addEventListener("click", () => setLook({ layout: "column" }));

  // --- Showing ---

  const els = { stage: $("stage"), list: $("list") };
  let scale = 0.2;

  function fitPreview() {
    const width = $("preview").clientWidth;
    $("sheet").style.width = width + "px";
    $("sheet").style.height = Math.round(width * 9 / 16) + "px";
    scale = width / 1920;
    C.render(els, state, scale, true);
  }

  function show() {
    const look = state.look;
    const active = document.activeElement;
    const put = (id, value) => {
      if ($(id) !== active) $(id).value = String(value);
    };
    put("size", look.size);
    $("sizeOut").textContent = String(look.size);
    put("colour", look.colour);
    put("goalColour", look.goalColour);
    put("weight", look.weight);
    put("font", look.font);
    $("outline").checked = look.outline;
    put("outlineColour", look.outlineColour);
    $("shadow").checked = look.shadow;
    $("plate").checked = look.plate;
    put("place", look.place);
    $("layoutRow").setAttribute("aria-pressed", look.layout === "row" ? "true" : "false");
    $("layoutColumn").setAttribute("aria-pressed", look.layout === "column" ? "true" : "false");
    $("show").setAttribute("aria-pressed", state.hidden ? "false" : "true");
    $("show").textContent = state.hidden ? "配信の画面に映す" : "配信の画面から隠す";
    $("hiddenBadge").hidden = !state.hidden;
    showRows();
    showUndo();
    C.render(els, state, scale, true);
  }

  new ResizeObserver(fitPreview).observe($("preview"));
  fitPreview();
  show();

  Dorivo.offerAddress($("viewAddress"), $("copyView"), "/view.html");
})();
