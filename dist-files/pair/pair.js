// The pairing form: the iPad sends the six-character code that Dorivo's settings window shows,
// and on success goes on to the tool's iPad page. The page's policy forbids form submission and
// inline code, so everything happens here.
"use strict";
(function () {
  var CODE_LENGTH = 6;
  // A PC that sleeps or a Wi-Fi that drops would otherwise leave the button spinning for minutes.
  var TIMEOUT_MS = 15000;

  var form = document.getElementById("pair");
  var input = document.getElementById("code");
  var send = document.getElementById("send");
  var message = document.getElementById("message");
  var reload = document.getElementById("reload");
  var busy = false;
  var ended = false;

  // Upper case, ASCII letters and digits only. NFKC first, so that full-width characters from a
  // Japanese keyboard (ＡＢ１) count as the plain ones; spaces and dashes from a paste drop out.
  function clean(text) {
    var plain = text;
    if (plain.normalize) plain = plain.normalize("NFKC");
    return plain.toUpperCase().replace(/[^A-Z0-9]/g, "");
  }

  function say(text, kind) {
    message.textContent = text;
    message.className = "message" + (kind ? " " + kind : "");
  }

  function refresh() {
    send.disabled = busy || ended || input.value.length !== CODE_LENGTH;
    input.disabled = busy || ended;
  }

  // Rewrites the field to its clean form while keeping the caret after the same characters, so
  // that a letter typed in the middle does not throw the caret to the end. What was just typed or
  // pasted sits before the caret: past six characters, that is what gets cut, as a maxlength
  // would, rather than pushing out the letters after the caret.
  function tidy() {
    var raw = input.value;
    var caret = input.selectionStart === null ? raw.length : input.selectionStart;
    var after = clean(raw.slice(caret)).slice(0, CODE_LENGTH);
    var before = clean(raw.slice(0, caret)).slice(0, CODE_LENGTH - after.length);
    var text = before + after;
    if (text !== raw) {
      input.value = text;
      if (document.activeElement === input) input.setSelectionRange(before.length, before.length);
    }
    refresh();
  }

  // Only a path on this very server: "//host" and "/\host" would leave it, and the URL parser
  // drops tabs and line breaks, so the resolved origin is compared as well.
  function isOwnPath(next) {
    if (typeof next !== "string" || next.charAt(0) !== "/") return false;
    var second = next.charAt(1);
    if (second === "/" || second === "\\") return false;
    try {
      return new URL(next, location.href).origin === location.origin;
    } catch (error) {
      return false;
    }
  }

  function end(text) {
    ended = true;
    input.value = "";
    say(text, "error");
    reload.hidden = false;
    refresh();
  }

  function answer(status, body) {
    if (status === 200 && body && isOwnPath(body.next)) {
      say("つながりました。ページを開いています…", "ok");
      ended = true;
      refresh();
      location.assign(body.next);
      return;
    }
    if (status === 401) {
      var left = body && typeof body.left === "number" && body.left >= 0 ? Math.floor(body.left) : -1;
      if (left === 0) {
        end("合い言葉を何度もまちがえたので、つなぐのをやめました。" +
            "パソコンの Dorivo の設定画面（「iPad」のページ）でもう一度始めてから、このページを開き直してください。");
        return;
      }
      input.value = "";
      say(left > 0 ? "合い言葉がちがいます。あと " + left + " 回まちがえると切れます。"
                   : "合い言葉がちがいます。", "error");
      refresh();
      input.focus();
      return;
    }
    if (status === 409) {
      end("この合い言葉はもう使えません。ほかの機器がつながったか、Dorivo の側で終わっています。" +
          "パソコンの Dorivo の設定画面（「iPad」のページ）でもう一度始めてから、このページを開き直してください。");
      return;
    }
    if (status === 403) {
      say("この住所からはつなげません。Dorivo の設定画面に出ている住所（QR コード）から開き直してください。", "error");
    } else {
      say("うまくつなげませんでした（" + status + "）。少し待ってから、もう一度「つなぐ」を押してください。", "error");
    }
    refresh();
  }

  function unreachable() {
    say("Dorivo に届きませんでした。パソコンで Dorivo が動いていて、iPad が同じ Wi-Fi につながっているか確かめてください。", "error");
    refresh();
  }

  function submit(event) {
    event.preventDefault();
    tidy();
    if (busy || ended || input.value.length !== CODE_LENGTH) return;
    var code = input.value;
    busy = true;
    refresh();
    say("確かめています…", "");
    var controller = typeof AbortController === "function" ? new AbortController() : null;
    var timer = controller ? setTimeout(function () { controller.abort(); }, TIMEOUT_MS) : 0;
    fetch("/__vaskel/pair", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code: code }),
      cache: "no-store",
      signal: controller ? controller.signal : undefined,
    }).then(function (response) {
      // A body that is not JSON (a bare 409, a proxy's page) is simply no body.
      return response.text().then(function (text) {
        var body = null;
        try { body = JSON.parse(text); } catch (error) { body = null; }
        return { status: response.status, body: body };
      });
    }).then(function (result) {
      clearTimeout(timer);
      busy = false;
      answer(result.status, result.body);
    }, function () {
      clearTimeout(timer);
      busy = false;
      unreachable();
    });
  }

  input.addEventListener("input", function (event) {
    // While a Japanese keyboard is still composing, rewriting the field would break the word.
    if (event.isComposing) return;
    tidy();
  });
  input.addEventListener("compositionend", tidy);
  form.addEventListener("submit", submit);
  reload.addEventListener("click", function () { location.reload(); });
  // Safari keeps the page in its back-forward cache: coming back from the tool's page must show a
  // fresh form, not "opening the page…".
  window.addEventListener("pageshow", function (event) {
    if (!event.persisted) return;
    busy = false;
    ended = false;
    input.value = "";
    reload.hidden = true;
    say("", "");
    refresh();
  });

  input.disabled = false;
  input.value = "";
  refresh();
  // The tool's iPad page comes back here when its session has ended and a new one runs.
  if (/[?&]again=1(&|$)/.test(location.search)) {
    say("前の iPad の中継は終わりました。いまの合い言葉を入れてください。", "");
    if (history.replaceState) history.replaceState(null, "", "/");
  }
  input.focus();
})();
