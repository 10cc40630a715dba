// The caption's dock page: the prepared lines, which one is on screen, a line typed and shown at
// once, and the look. It keeps the state in the browser's storage (the lines survive a restart
// of OBS and of Dorivo), tells every overlay the whole state after each change and whenever one
// asks, and carries out the hotkeys.
"use strict";
(function () {
  const K = window.Caption;
  const $ = (id) => document.getElementById(id);
  const STORE = "caption.state";
  const QUICK = ["#ffffff", "#ffd60a", "#111111", "#5ac8fa", "#ff9f0a"];

  // The page library keeps the state (so the lines outlive a restart of OBS), hands it to the
  // other pages and carries the hotkeys out here; every change goes through `change`.
  let state;
  const dock = Dorivo.connectDock({ kept: STORE, start: K.START, clean: K.clean, act: K.act,
                                    show: (next) => { state = next; show(); },
                                    status: $("linkState"), views: $("viewState"),
                                    noView: $("noView") });
  state = dock.state();
  const change = (next) => dock.change(next);

  // Text typed with an input method is not the streamer's until it is committed: no step of a
  // composition (「きゅ」, 「きゅうけい」) reaches the stream, the committed text goes at once.
  function onTyped(field, commit) {
    field.addEventListener("input", (event) => {
      if (!event.isComposing) commit();
    });
    field.addEventListener("compositionend", () => commit());
  }

  // --- On screen ---

  $("prev").addEventListener("click", () => change(K.step(state, -1)));
  $("next").addEventListener("click", () => change(K.step(state, 1)));
  $("toggle").addEventListener("click", () => change(K.toggle(state)));
  $("nowForm").addEventListener("submit", (event) => {
    event.preventDefault();
    const text = $("nowText").value;
    if (!text.trim()) return $("nowText").focus();
    change(K.showText(state, text));
  });
  $("nowKeep").addEventListener("click", () => {
    const text = $("nowText").value.trim();
    if (!text) return $("nowText").focus();
    if (state.lines.length >= K.MAX_LINES) return;
    change(Object.assign({}, state, { lines: state.lines.concat([text]) }));
    $("nowText").value = "";
  });

  // --- The prepared lines ---

  const rows = [];
  function makeRow() {
    const li = document.createElement("li");
    const go = document.createElement("button");
    go.type = "button";
    go.className = "go";
    go.textContent = "▶";
    const field = document.createElement("input");
    field.type = "text";
    field.maxLength = K.LINE_MAX;
    field.spellcheck = false;
    field.placeholder = "出す文字";
    const drop = document.createElement("button");
    drop.type = "button";
    drop.className = "drop";
    drop.textContent = "×";
    li.append(go, field, drop);
    const parts = { li, go, field, drop };
    const at = () => rows.indexOf(parts);
    go.addEventListener("click", () => {
      if (state.lines[at()]) change(K.showLine(state, at()));
      else field.focus();
    });
    onTyped(field, () => {
      if (state.lines[at()] === field.value) return;
      const lines = state.lines.slice();
      lines[at()] = field.value;
      change(Object.assign({}, state, { lines }));
    });
    field.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && !event.isComposing && state.lines[at()]) change(K.showLine(state, at()));
    });
    drop.addEventListener("click", () => {
      const base = K.settle(state, Date.now());  // the line on screen now, lines taking turns
      const i = at();
      const text = base.lines[i];
      const lines = base.lines.filter((_, k) => k !== i);
      let index = base.index;
      let shown = base.shown;
      const live = i === index && !base.text && shown;
      if (live) shown = false;  // the line on screen goes with it
      if (i < index || index >= lines.length) index = Math.max(0, index - 1);
      change(Object.assign({}, base, { lines, index, shown }));
      offerBack({ text, at: i, live });
    });
    return parts;
  }

  function showRows() {
    while (rows.length < state.lines.length) {
      const parts = makeRow();
      rows.push(parts);
      $("lines").appendChild(parts.li);
    }
    while (rows.length > state.lines.length) rows.pop().li.remove();
    const now = K.settle(state, Date.now());
    state.lines.forEach((text, i) => {
      const r = rows[i];
      if (r.field !== document.activeElement) r.field.value = text;
      r.field.setAttribute("aria-label", (i + 1) + " 行目");
      r.go.title = (i + 1) + " 行目を出す";
      r.go.setAttribute("aria-label", r.go.title);
      r.drop.title = (i + 1) + " 行目を消す";
      r.drop.setAttribute("aria-label", r.drop.title);
      const here = i === now.index && !now.text;
      r.li.classList.toggle("current", here);
      r.li.classList.toggle("live", here && now.shown);
    });
    $("addLine").disabled = state.lines.length >= K.MAX_LINES;
  }
  // A line deleted by one click of × can be had back for a while, in its place, and on screen
  // again if it was there when it went.
  let dropped = null;
  let dropTimer = 0;
  function offerBack(line) {
    dropped = line;
    clearTimeout(dropTimer);
    dropTimer = setTimeout(() => {
      dropped = null;
      showDropped();
    }, 20000);
    showDropped();
  }
  function showDropped() {
    $("dropBar").hidden = !dropped;
    if (!dropped) return;
    const words = dropped.text ? "「" + (dropped.text.length > 16 ? dropped.text.slice(0, 15) + "…" : dropped.text) + "」"
                               : "空の行";
    $("dropText").textContent = (dropped.at + 1) + " 行目の" + words + "を消しました" +
                                (dropped.live ? "（配信の画面からも下げました）" : "");
  }
  $("dropUndo").addEventListener("click", () => {
    if (!dropped || state.lines.length >= K.MAX_LINES) return;
    const { text, at, live } = dropped;
    dropped = null;
    clearTimeout(dropTimer);
    showDropped();
    const lines = state.lines.slice();
    const place = Math.min(at, lines.length);
    lines.splice(place, 0, text);
    let index = state.index;
    if (state.lines.length && index >= place) index++;
    const next = Object.assign({}, state, { lines, index });
    // Back on screen only if nothing else went on air meanwhile.
    change(live && !state.shown ? K.showLine(next, place) : next);
  });

  $("addLine").addEventListener("click", () => {
    if (state.lines.length >= K.MAX_LINES) return;
    change(Object.assign({}, state, { lines: state.lines.concat([""]) }));
    rows[rows.length - 1].field.focus();
  });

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
  $("styleThird").addEventListener("click", () => setLook({ style: "third" }));
  $("styleBanner").addEventListener("click", () => setLook({ style: "banner" }));
  $("place").addEventListener("change", (e) => setLook({ place: e.target.value }));
  $("size").addEventListener("input", (e) => setLook({ size: Number(e.target.value) }));
  $("colour").addEventListener("input", (e) => setLook({ colour: e.target.value }));
  $("plateColour").addEventListener("input", (e) => setLook({ plateColour: e.target.value }));
  $("plateOpacity").addEventListener("input", (e) => setLook({ plateOpacity: Number(e.target.value) }));
  $("accent").addEventListener("input", (e) => setLook({ accent: e.target.value }));
  $("weight").addEventListener("change", (e) => setLook({ weight: Number(e.target.value) }));
  $("font").addEventListener("change", (e) => setLook({ font: e.target.value }));
  $("outline").addEventListener("change", (e) => setLook({ outline: e.target.checked }));
  $("outlineColour").addEventListener("input", (e) => setLook({ outlineColour: e.target.value, outline: true }));
  $("motion").addEventListener("change", (e) => setLook({ motion: e.target.value }));
  $("twoLine").addEventListener("change", (e) => setLook({ twoLine: e.target.checked }));
  $("rotate").addEventListener("change", (e) => {
    const base = K.settle(state, Date.now());
    const next = Object.assign({}, base, { look: Object.assign({}, base.look, { rotate: Number(e.target.value) }) });
    change(base.shown ? Object.assign(next, { shownAt: Date.now() }) : next);
  });
  $("autoHide").addEventListener("change", (e) => {
    // The time counts from now for a line already on screen.
    const next = Object.assign({}, state, { look: Object.assign({}, state.look, { autoHide: Number(e.target.value) }) });
    change(state.shown ? Object.assign(next, { shownAt: Date.now() }) : next);
  });

  // A line that leaves by itself is taken down here too, so the buttons and the badge say so.
  let hideTimer = 0;
  function watchHide() {
    clearTimeout(hideTimer);
    const turn = K.nextTurn(K.settle(state, Date.now()));
    if (turn) {
      // Lines taking turns: the rows and the preview follow the line on screen.
      hideTimer = setTimeout(() => {
        showRows();
        preview();
        watchHide();
      }, Math.max(0, turn - Date.now()) + 5);
      return;
    }
    const at = K.hideAt(state);
    if (!at) return;
    hideTimer = setTimeout(() => {
      if (K.hideAt(state) === at) change(Object.assign({}, state, { shown: false }));
    }, Math.max(0, at - Date.now()));
  }

  // --- Showing ---

  // The preview always shows the line in use, dimmed while it is not on screen.
  const screen = K.presenter({ stage: $("stage"), plate: $("plate"), words: $("words") });
  let scale = 0.2;

  function fitPreview() {
    const width = $("preview").clientWidth;
    $("sheet").style.width = width + "px";
    $("sheet").style.height = Math.round(width * 9 / 16) + "px";
    scale = width / 1920;
    preview();
  }
  function preview() {
    const now = K.settle(state, Date.now());
    const has = K.current(now) !== "";
    screen.set(Object.assign({}, now, { shown: has }), scale);
    $("stage").classList.toggle("off", !state.shown);
  }

  function show() {
    const look = state.look;
    const active = document.activeElement;
    const put = (id, value) => {
      if ($(id) !== active) $(id).value = String(value);
    };
    $("styleThird").setAttribute("aria-pressed", look.style === "third" ? "true" : "false");
    $("styleBanner").setAttribute("aria-pressed", look.style === "banner" ? "true" : "false");
    put("place", look.place);
    put("size", look.size);
    $("sizeOut").textContent = String(look.size);
    put("colour", look.colour);
    put("plateColour", look.plateColour);
    put("plateOpacity", look.plateOpacity);
    $("plateOut").textContent = look.plateOpacity + "%";
    put("accent", look.accent);
    put("weight", look.weight);
    put("font", look.font);
    $("outline").checked = look.outline;
    put("outlineColour", look.outlineColour);
    put("motion", look.motion);
    put("autoHide", look.autoHide);
    $("twoLine").checked = look.twoLine;
    put("rotate", look.rotate);
    watchHide();
    $("toggle").textContent = state.shown ? "隠す" : "出す";
    $("toggle").classList.toggle("running", state.shown);
    $("onAir").dataset.on = state.shown ? "true" : "false";
    $("onAir").textContent = state.shown ? "配信の画面に出ています" : "配信の画面には出ていません";
    showRows();
    preview();
  }

  new ResizeObserver(fitPreview).observe($("preview"));
  fitPreview();
  show();

  Dorivo.offerAddress($("viewAddress"), $("copyView"), "/view.html");
})();
