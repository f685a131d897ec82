#include "crawlmere/logs/crawl_report_page.h"

namespace {

// Each empty element with an id is a slot that the tail's script fills: state, summary, failures,
// search with count and results, tree, depths, types, slowest and largest. The head ends inside
// the opened data element, so the very next bytes written must be the JSON object itself, with
// nothing before it. The stylesheet classes bad, muted and url are the ones the script assigns to
// failed outcomes, quiet notes and long addresses.
constexpr const char* kHead = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>crawlmere report</title>
<style>
body{font:14px/1.4 system-ui,sans-serif;margin:1em 2em;color:#222;background:#fff}
h1{font-size:1.5em}h2{font-size:1.2em;margin-top:1.5em;border-bottom:1px solid #ccc}
table{border-collapse:collapse}td,th{padding:2px 8px;text-align:left;vertical-align:top}
td.n,th.n{text-align:right}tr:nth-child(even){background:#f4f4f4}
.bad{color:#b00}.muted{color:#777}.url{word-break:break-all}
details{margin-left:1em}summary{cursor:pointer}
#results li{word-break:break-all}input[type=search]{width:40em;max-width:100%;font-size:1em;padding:3px}
svg text{font-size:11px;fill:#222}
</style>
</head>
<body>
<h1>crawlmere report</h1>
<p id="state" class="muted"></p>
<h2>Summary</h2><table id="summary"></table>
<h2>Failures</h2><div id="failures"></div>
<h2>Search</h2><input id="search" type="search" placeholder="Filter URLs as you type" autocomplete="off"><p id="count" class="muted"></p><ul id="results"></ul>
<h2>Site</h2><div id="tree"></div>
<h2>Documents by depth</h2><div id="depths"></div>
<h2>Bytes by type</h2><div id="types"></div>
<h2>Slowest documents</h2><table id="slowest"></table>
<h2>Largest documents</h2><table id="largest"></table>
<script id="crawl-data" type="application/json">)HTML";

constexpr const char* kTail = R"HTML(</script>
<script>
"use strict";
(function () {
  var data = JSON.parse(document.getElementById("crawl-data").textContent);
  var S = data.summary;
  function el(tag, text, cls) {
    var e = document.createElement(tag);
    if (text !== undefined && text !== null) e.textContent = String(text);
    if (cls) e.className = cls;
    return e;
  }
  function link(text, href) {
    var a = el("a", text);
    a.setAttribute("href", href);
    return a;
  }
  function bytes(n) {
    if (n < 1024) return n + " B";
    if (n < 1048576) return (n / 1024).toFixed(1) + " KiB";
    if (n < 1073741824) return (n / 1048576).toFixed(1) + " MiB";
    return (n / 1073741824).toFixed(2) + " GiB";
  }
  // A local name as a fragment or a relative path: every byte that could
  // end the reference or change its kind is percent-encoded.
  function pathRef(local) {
    return encodeURIComponent(local).replace(/%2F/g, "/");
  }
  function logRef(local) {
    return data.remote_log ? data.remote_log + "#" + pathRef(local) : null;
  }
  function copyRef(local) {
    return data.copies === null || data.copies === undefined ? null : data.copies + pathRef(local);
  }
  var docs = [], prevUrl = "", prevLocal = "";
  var raw = data.documents;
  for (var i = 0; i < raw.length; i++) {
    var r = raw[i];
    var url = prevUrl.slice(0, r[0]) + r[1];
    var local = prevLocal.slice(0, r[2]) + r[3];
    prevUrl = url; prevLocal = local;
    docs.push({url: url, local: local, outcome: r[4], status: r[5], size: r[6], depth: r[7],
               ms: r[8], type: data.types[r[9]], reason: data.reasons[r[10]], title: r[11] || ""});
  }

  document.getElementById("state").textContent =
    (data.complete ? "Finished run. " : "Checkpoint: the run goes on. ") +
    (S.start ? "Started " + new Date(S.start * 1000).toISOString() + ". " : "") +
    (S.end ? "Written " + new Date(S.end * 1000).toISOString() + "." : "");

  var rows = [["Documents stored", S.stored], ["Unchanged", S.unchanged], ["Failed", S.failed],
              ["Refused by rules (robots.txt, Deny, Forbid)", S.refused], ["Link-checked", S.checked],
              ["Moved", S.moved], ["Outside the restrictions", S.outside], ["Other (known, not requested)", S.other],
              ["Bytes", bytes(S.bytes)], ["Duration", S.seconds + " s"],
              ["Documents per second", S.documents_per_second], ["Servers", S.servers]];
  var summary = document.getElementById("summary");
  rows.forEach(function (row) {
    var tr = el("tr");
    tr.appendChild(el("th", row[0]));
    var td = el("td", row[1], "n");
    if (row[0] === "Failed" && S.failed > 0) td.className = "n bad";
    tr.appendChild(td);
    summary.appendChild(tr);
  });

  // Failures grouped by reason, each with the pages that link to it.
  var failuresBox = document.getElementById("failures");
  var groups = {}, order = [];
  data.failures.forEach(function (f) {
    var key = f.reason || (f.status ? "status " + f.status : f.outcome);
    if (!groups[key]) { groups[key] = []; order.push(key); }
    groups[key].push(f);
  });
  if (order.length === 0) failuresBox.appendChild(el("p", "No failures.", "muted"));
  order.sort(function (a, b) { return groups[b].length - groups[a].length; });
  var FAILURE_LIMIT = 1000;
  order.forEach(function (key) {
    var list = groups[key];
    var section = el("details");
    section.open = true;
    section.className = "group";
    section.appendChild(el("summary", key + " (" + list.length + ")", "bad"));
    var ul = el("ul");
    list.slice(0, FAILURE_LIMIT).forEach(function (f) {
      var li = el("li");
      li.className = "failure";
      li.appendChild(el("span", f.url, "url"));
      var ref = f.local ? logRef(f.local) : null;
      if (ref) { li.appendChild(document.createTextNode(" ")); li.appendChild(link("[log]", ref)); }
      if (f.referrers.length) {
        var refs = el("ul");
        f.referrers.forEach(function (r) {
          var rli = el("li");
          rli.className = "referrer";
          rli.appendChild(document.createTextNode("linked from "));
          rli.appendChild(el("span", r.url || r.local, "url"));
          var lr = r.local ? logRef(r.local) : null;
          if (lr) { rli.appendChild(document.createTextNode(" ")); rli.appendChild(link("[log]", lr)); }
          var cr = r.local ? copyRef(r.local) : null;
          if (cr) { rli.appendChild(document.createTextNode(" ")); rli.appendChild(link("[copy]", cr)); }
          refs.appendChild(rli);
        });
        li.appendChild(refs);
      }
      ul.appendChild(li);
    });
    if (list.length > FAILURE_LIMIT) ul.appendChild(el("li", "and " + (list.length - FAILURE_LIMIT) + " more (see report.json)", "muted"));
    section.appendChild(ul);
    failuresBox.appendChild(section);
  });

  function docLine(d) {
    var li = el("li");
    li.appendChild(el("span", d.url, "url"));
    if (d.title) { li.appendChild(document.createTextNode(" \u2014 ")); li.appendChild(el("em", d.title)); }
    li.appendChild(el("span", " " + (d.status || d.outcome), d.outcome === "F" ? "bad" : "muted"));
    var cr = (d.outcome === "S" || d.outcome === "U") && d.local ? copyRef(d.local) : null;
    if (cr) { li.appendChild(document.createTextNode(" ")); li.appendChild(link("[copy]", cr)); }
    var lr = d.local ? logRef(d.local) : null;
    if (lr) { li.appendChild(document.createTextNode(" ")); li.appendChild(link("[log]", lr)); }
    return li;
  }

  // Search: the first matches of the text typed, at most one list redrawn
  // per frame.
  var search = document.getElementById("search"), results = document.getElementById("results");
  var count = document.getElementById("count"), pending = false;
  var SHOWN = 200;
  function filter() {
    pending = false;
    var q = search.value.toLowerCase();
    results.textContent = "";
    if (!q) { count.textContent = docs.length + " documents"; return; }
    var n = 0;
    for (var i = 0; i < docs.length; i++) {
      if (docs[i].url.toLowerCase().indexOf(q) < 0) continue;
      if (n < SHOWN) results.appendChild(docLine(docs[i]));
      n++;
    }
    count.textContent = n + " of " + docs.length + " documents match" + (n > SHOWN ? " (first " + SHOWN + " shown)" : "");
  }
  search.addEventListener("input", function () {
    if (!pending) { pending = true; window.requestAnimationFrame(filter); }
  });
  filter();

  // The site's shape: servers, then directories, drawn when opened.
  function newNode(name) { return {name: name, count: 0, size: 0, kids: null}; }
  var root = newNode("");
  docs.forEach(function (d) {
    if (d.outcome === "X" || d.outcome === "R") return;
    // The server ("scheme://host:port"), then each directory of the path.
    var url = d.url, scheme = url.indexOf("://"), parts;
    if (scheme < 0) {
      parts = [url];
    } else {
      var slash = url.indexOf("/", scheme + 3);
      if (slash < 0) slash = url.length;
      var end = url.length, q = url.indexOf("?", slash), h = url.indexOf("#", slash);
      if (q >= 0) end = q;
      if (h >= 0 && h < end) end = h;
      parts = [url.slice(0, slash)].concat(url.slice(slash, end).split("/").slice(1, -1));
    }
    var node = root;
    var size = d.size > 0 ? d.size : 0;
    node.count++; node.size += size;
    parts.forEach(function (p) {
      if (!node.kids) node.kids = new Map();
      var next = node.kids.get(p);
      if (!next) { next = newNode(p); node.kids.set(p, next); }
      node = next;
      node.count++; node.size += size;
    });
  });
  function drawNode(node, box) {
    if (!node.kids) return;
    var kids = Array.from(node.kids.values()).sort(function (a, b) { return b.count - a.count; });
    kids.forEach(function (k) {
      var d = el("details");
      d.className = "dir";
      d.appendChild(el("summary", (k.name === "" ? "(empty)" : k.name) + "/ \u2014 " + k.count + " documents, " + bytes(k.size)));
      var drawn = false;
      d.addEventListener("toggle", function () {
        if (d.open && !drawn) { drawn = true; drawNode(k, d); }
      });
      box.appendChild(d);
    });
  }
  drawNode(root, document.getElementById("tree"));

  var SVG = "http://www.w3.org/2000/svg";
  function svgEl(tag, attrs, text) {
    var e = document.createElementNS(SVG, tag);
    for (var k in attrs) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  }
  // Horizontal bars: one row per label.
  function barChart(box, pairs, format) {
    if (!pairs.length) { box.appendChild(el("p", "Nothing to show.", "muted")); return; }
    var max = 1;
    pairs.forEach(function (p) { if (p[1] > max) max = p[1]; });
    var row = 18, labelW = 220, barW = 400;
    var svg = svgEl("svg", {width: labelW + barW + 120, height: pairs.length * row + 4, role: "img"});
    pairs.forEach(function (p, i) {
      var y = i * row + 2;
      svg.appendChild(svgEl("text", {x: labelW - 6, y: y + 13, "text-anchor": "end"}, String(p[0]).slice(0, 40)));
      svg.appendChild(svgEl("rect", {x: labelW, y: y + 2, height: row - 5, width: Math.max(1, Math.round(barW * p[1] / max)), fill: "#4a7fb5"}));
      svg.appendChild(svgEl("text", {x: labelW + Math.round(barW * p[1] / max) + 6, y: y + 13}, format(p[1])));
    });
    box.appendChild(svg);
  }
  var byDepth = [];
  docs.forEach(function (d) {
    if (d.outcome === "X" || d.outcome === "R") return;
    byDepth[d.depth] = (byDepth[d.depth] || 0) + 1;
  });
  var depthPairs = [];
  for (var k = 0; k < byDepth.length; k++) if (byDepth[k]) depthPairs.push(["depth " + k, byDepth[k]]);
  barChart(document.getElementById("depths"), depthPairs, String);
  var byType = new Map();
  docs.forEach(function (d) {
    if (d.size > 0 && (d.outcome === "S" || d.outcome === "U" || d.outcome === "C")) {
      var t = (d.type || "(none)").split(";")[0];
      byType.set(t, (byType.get(t) || 0) + d.size);
    }
  });
  var typePairs = Array.from(byType.entries()).sort(function (a, b) { return b[1] - a[1]; }).slice(0, 20);
  barChart(document.getElementById("types"), typePairs, bytes);

  function topTable(id, key, format) {
    var table = document.getElementById(id);
    // The 20 greatest in one pass, without sorting every document.
    var top = [];
    for (var i = 0; i < docs.length; i++) {
      var d = docs[i], v = d[key];
      if (!(v > 0) || (top.length === 20 && v <= top[19][key])) continue;
      var at = top.length;
      while (at > 0 && top[at - 1][key] < v) at--;
      top.splice(at, 0, d);
      if (top.length > 20) top.pop();
    }
    top.forEach(function (d) {
      var tr = el("tr");
      tr.appendChild(el("td", format(d[key]), "n"));
      var td = el("td");
      td.appendChild(el("span", d.url, "url"));
      var cr = d.outcome === "S" && d.local ? copyRef(d.local) : null;
      if (cr) { td.appendChild(document.createTextNode(" ")); td.appendChild(link("[copy]", cr)); }
      tr.appendChild(td);
      table.appendChild(tr);
    });
  }
  topTable("slowest", "ms", function (v) { return v + " ms"; });
  topTable("largest", "size", bytes);
})();
</script>
</body>
</html>
)HTML";

}  // namespace

// Both returned texts are string literals that live for the whole program and must not be freed.
// In the tail, the failures section groups entries by reason, else by "status N", else by the
// outcome letter. It puts the largest groups first and lists at most 1000 entries of each,
// pointing to report.json for the rest. The search matches URLs case-insensitively, redraws at
// most once per animation frame however fast the input comes, and shows only the first 200 matches
// while still counting all of them.
const char* ReportPageHead() { return kHead; }
const char* ReportPageTail() { return kTail; }
