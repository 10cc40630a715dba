// Both ends of the relay in one script: the dock page (OBS side, on the tool's loopback origin)
// and the iPad page (on the LAN listener, after pairing). Everything the page receives or fails
// at is written into the document, where the browser tests read it.
"use strict";
(function () {
  var role = document.body.getAttribute("data-role");
  var problems = document.getElementById("problems");

  function note(list, kind, text) {
    var item = document.createElement("li");
    item.setAttribute("data-kind", kind);
    item.textContent = text;
    list.appendChild(item);
  }
  // Registered first, so that a policy violation or a script error of the page itself is caught.
  document.addEventListener("securitypolicyviolation", function (event) {
    note(problems, "csp", event.violatedDirective + " " + event.blockedURI);
  });
  window.addEventListener("error", function (event) {
    note(problems, "error", String(event.message));
  });

  if (role === "view") return;

  var log = document.getElementById("log");
  var peer = document.getElementById("peer");
  var streamState = document.getElementById("stream");
  var posted = document.getElementById("posted");
  // The dock hears the iPad as "relay" and its presence as "ipad"; the iPad hears the dock as
  // "msg" and its presence as "dock".
  var streamPath = role === "dock" ? "/__vaskel/events" : "/__vaskel/relay";
  var messageEvent = role === "dock" ? "relay" : "msg";
  var peerEvent = role === "dock" ? "ipad" : "dock";

  var stream = new EventSource(streamPath);
  stream.addEventListener("open", function () { streamState.textContent = "open"; });
  stream.addEventListener("error", function () {
    streamState.textContent = stream.readyState === EventSource.CLOSED ? "closed" : "retrying";
  });
  stream.addEventListener(messageEvent, function (event) {
    note(log, messageEvent, event.data);
  });
  stream.addEventListener(peerEvent, function (event) {
    var connected = "invalid";
    try { connected = String(JSON.parse(event.data).connected); } catch (error) { connected = "invalid"; }
    peer.textContent = connected;
    note(log, peerEvent, event.data);
  });

  document.getElementById("send").addEventListener("click", function () {
    var body = document.getElementById("text").value;
    posted.textContent = "sending";
    fetch("/__vaskel/relay", {method: "POST", headers: {"Content-Type": "application/json"}, body: body})
      .then(function (response) { posted.textContent = String(response.status); },
            function () { posted.textContent = "failed"; });
  });
})();
