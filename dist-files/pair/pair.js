// The pairing form arrives here later; for now the page only says it is not ready.
"use strict";
document.getElementById("status").textContent = "この画面は準備中です。";
