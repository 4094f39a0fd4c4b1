"""The live view's page (internal): one self-contained HTML document that fetches the
snapshot (`snapshot.json`, beside it) every second and shows it. Nothing is loaded from
elsewhere; every value goes into the page as text, never as markup."""

PAGE = r"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>qyrbelrte live view</title>
<style>
  :root { --bg: #f6f7f9; --card: #fff; --ink: #1d2330; --dim: #6b7385; --line: #e2e5ec;
          --ok: #1f8a4c; --warn: #b7791f; --bad: #c53030; --accent: #2b6cb0; }
  * { box-sizing: border-box; }
  body { margin: 0; font: 14px/1.4 system-ui, -apple-system, "Segoe UI", sans-serif; background: var(--bg); color: var(--ink); }
  header { display: flex; flex-wrap: wrap; gap: 12px; align-items: baseline; padding: 14px 20px; background: var(--card);
           border-bottom: 1px solid var(--line); }
  header h1 { font-size: 18px; margin: 0; }
  .badge { padding: 2px 8px; border-radius: 10px; font-size: 12px; font-weight: 600; background: var(--line); }
  .badge.running, .badge.joining { background: #d9f2e3; color: var(--ok); }
  .badge.stopping, .badge.stopped { background: #fdf0d5; color: var(--warn); }
  .badge.failed { background: #fde2e2; color: var(--bad); }
  .dim { color: var(--dim); }
  main { padding: 16px 20px; display: grid; gap: 16px; }
  section { background: var(--card); border: 1px solid var(--line); border-radius: 8px; padding: 12px 14px; }
  section h2 { font-size: 14px; margin: 0 0 8px; text-transform: uppercase; letter-spacing: .04em; color: var(--dim); }
  table { border-collapse: collapse; width: 100%; font-variant-numeric: tabular-nums; }
  th, td { text-align: left; padding: 4px 8px; border-bottom: 1px solid var(--line); white-space: nowrap; }
  th { font-size: 12px; color: var(--dim); font-weight: 600; }
  td.num, th.num { text-align: right; }
  tr.ended td { color: var(--dim); }
  .state-Running { color: var(--ok); font-weight: 600; }
  .state-Failed, .state-FailedByXCmdReturn { color: var(--bad); font-weight: 600; }
  .bar { display: inline-block; height: 8px; background: var(--accent); border-radius: 2px; vertical-align: middle; }
  .barbox { display: inline-block; width: 60px; height: 8px; background: var(--line); border-radius: 2px; margin-left: 6px; vertical-align: middle; }
  #failure { border-color: var(--bad); background: #fff7f7; }
  #failure h2 { color: var(--bad); }
  pre { margin: 6px 0 0; padding: 8px; background: #f3f4f7; border-radius: 4px; overflow: auto; font-size: 12px; }
  canvas { width: 100%; height: 140px; display: block; }
  .legend span { margin-right: 14px; font-size: 12px; }
  .legend i { display: inline-block; width: 10px; height: 3px; margin-right: 4px; vertical-align: middle; }
  #status.down { color: var(--bad); font-weight: 600; }
</style>
</head>
<body>
<header>
  <h1>qyrbelrte live view</h1>
  <span id="phase" class="badge">…</span>
  <span id="proc" class="dim"></span>
  <span id="backlog" class="dim"></span>
  <span id="status" class="dim">connecting…</span>
</header>
<main>
  <section id="failure" hidden>
    <h2>The run failed</h2>
    <div id="failure-what"></div>
    <pre id="failure-tb"></pre>
  </section>
  <section>
    <h2>Messages per second</h2>
    <div class="legend"><span><i style="background:#2b6cb0"></i>delivered</span><span><i style="background:#dd6b20"></i>sent</span><span><i style="background:#c53030"></i>refused</span><span id="rate" class="dim"></span></div>
    <canvas id="chart" width="900" height="140"></canvas>
  </section>
  <section>
    <h2>Tasks</h2>
    <table id="tasks">
      <thead><tr><th class="num">id</th><th>alias</th><th>kind</th><th>state</th><th>callback</th>
        <th class="num">queue</th><th class="num">high</th><th class="num">oldest</th>
        <th class="num">sent</th><th class="num">delivered</th><th class="num">refused</th><th class="num">dropped</th>
        <th>waiting send</th><th>error</th></tr></thead>
      <tbody></tbody>
    </table>
  </section>
  <section>
    <h2>Child processes</h2>
    <table id="children">
      <thead><tr><th class="num">pid</th><th>alias</th><th>state</th><th class="num">age</th><th class="num">exit code</th></tr></thead>
      <tbody></tbody>
    </table>
  </section>
  <section id="waits" hidden>
    <h2>Mutex waits</h2>
    <table id="mutexes">
      <thead><tr><th>waiting thread</th><th>holding thread</th><th>mutex</th><th class="num">waited</th></tr></thead>
      <tbody></tbody>
    </table>
  </section>
</main>
<script>
"use strict";
const history = [];   // {t, delivered, sent, refused} per look, the last two minutes
let last = null;

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}
function secs(s) { return s === null || s === undefined ? "-" : (s < 10 ? s.toFixed(1) : s.toFixed(0)) + " s"; }
function cell(row, text, cls) { row.appendChild(el("td", text, cls)); }
function sum(o) { return Object.values(o).reduce((a, b) => a + b, 0); }

function kindText(k) {
  let t = (k.sync ? "sync " : "") + k.runs;
  if (k.messages && k.runs !== "message-driven") t += " + messages";
  if (k.main) t += " (main)";
  return t;
}

function renderTasks(tasks) {
  const body = document.querySelector("#tasks tbody");
  body.replaceChildren();
  for (const t of tasks) {
    const r = el("tr", null, t.ended ? "ended" : "");
    r.dataset.task = t.id;
    cell(r, t.id, "num");
    cell(r, t.alias || "-");
    cell(r, kindText(t.kind));
    cell(r, t.state || "-", "state-" + (t.state || ""));
    cell(r, t.callback ? t.callback + " " + secs(t.callback_for) : "-");
    const q = t.queue;
    const qc = el("td", null, "num");
    if (q) {
      qc.appendChild(document.createTextNode(q.depth + (q.capacity ? "/" + q.capacity : "")));
      if (q.batch) {
        const b = el("span", " +" + q.batch, "dim");
        b.title = "taken out of the queue for the current batch, not handed over yet";
        qc.appendChild(b);
      }
      if (q.capacity) {
        const box = el("span", null, "barbox");
        const bar = el("span", null, "bar");
        bar.style.width = Math.min(100, 100 * q.depth / q.capacity) + "%";
        box.appendChild(bar);
        qc.appendChild(box);
      }
    } else qc.textContent = "-";
    r.appendChild(qc);
    cell(r, q ? q.high : "-", "num");
    cell(r, q ? secs(q.oldest_age) : "-", "num");
    cell(r, t.counters.sent, "num");
    cell(r, t.counters.delivered, "num");
    const refused = Object.entries(t.counters.refused).filter(([, n]) => n > 0);
    const rc = el("td", sum(t.counters.refused), "num");
    if (refused.length) rc.title = refused.map(([k, n]) => k + ": " + n).join(", ");
    r.appendChild(rc);
    cell(r, t.counters.dropped, "num");
    const w = t.waiting_send;
    cell(r, w ? "to " + (w.to_alias || w.to) + " for " + secs(w.waited) + ", " + secs(w.left) + " left" : "-");
    const e = t.error;
    cell(r, e ? (e.exc_type ? e.exc_type + ": " : "") + (e.text || "") + " (" + e.code + ")" : "-");
    body.appendChild(r);
  }
  if (!tasks.length) {
    const r = el("tr");
    const c = el("td", "no application task yet", "dim");
    c.colSpan = 14;
    r.appendChild(c);
    body.appendChild(r);
  }
}

function renderChildren(children) {
  const body = document.querySelector("#children tbody");
  body.replaceChildren();
  for (const c of children) {
    const r = el("tr");
    cell(r, c.pid, "num");
    cell(r, c.alias || c.name || "-");
    cell(r, c.state);
    cell(r, secs(c.age), "num");
    cell(r, c.exit_code === null ? "-" : c.exit_code, "num");
    body.appendChild(r);
  }
  if (!children.length) {
    const r = el("tr");
    const c = el("td", "none", "dim");
    c.colSpan = 5;
    r.appendChild(c);
    body.appendChild(r);
  }
}

function renderWaits(waits) {
  document.getElementById("waits").hidden = !waits.length;
  const body = document.querySelector("#mutexes tbody");
  body.replaceChildren();
  for (const w of waits) {
    const r = el("tr");
    cell(r, w.waiter);
    cell(r, w.holder || "-");
    cell(r, w.lock || "-");
    cell(r, secs(w.waited), "num");
    body.appendChild(r);
  }
}

function renderFailure(f) {
  const box = document.getElementById("failure");
  box.hidden = !f;
  if (!f) return;
  const who = f.task === null ? "the run" : "task " + f.task + (f.alias ? " \u201c" + f.alias + "\u201d" : "");
  document.getElementById("failure-what").textContent =
    who + " failed with " + (f.exc_type || "a fatal error") + ": " + f.message + " (code " + f.code + ")";
  document.getElementById("failure-tb").textContent = f.traceback || f.text;
}

function drawChart() {
  const c = document.getElementById("chart");
  const w = c.clientWidth || 900, h = c.clientHeight || 140;
  if (c.width !== w) c.width = w;
  const g = c.getContext("2d");
  g.clearRect(0, 0, w, h);
  const rates = [];
  for (let i = 1; i < history.length; i++) {
    const a = history[i - 1], b = history[i], dt = Math.max(0.001, b.t - a.t);
    rates.push({ d: Math.max(0, b.delivered - a.delivered) / dt, s: Math.max(0, b.sent - a.sent) / dt,
                 r: Math.max(0, b.refused - a.refused) / dt });
  }
  const top = Math.max(1, ...rates.map(x => Math.max(x.d, x.s, x.r)));
  g.strokeStyle = "#e2e5ec";
  g.fillStyle = "#6b7385";
  g.font = "11px system-ui, sans-serif";
  for (const f of [0, 0.5, 1]) {
    const y = h - 14 - f * (h - 24);
    g.beginPath(); g.moveTo(40, y); g.lineTo(w, y); g.stroke();
    g.fillText((top * f).toFixed(top * f < 10 ? 1 : 0), 2, y + 4);
  }
  const step = (w - 44) / 119;
  for (const [key, color] of [["d", "#2b6cb0"], ["s", "#dd6b20"], ["r", "#c53030"]]) {
    g.strokeStyle = color;
    g.lineWidth = 2;
    g.beginPath();
    rates.slice(-120).forEach((x, i, arr) => {
      const px = 42 + (120 - arr.length + i) * step, py = h - 14 - (x[key] / top) * (h - 24);
      if (i === 0) g.moveTo(px, py); else g.lineTo(px, py);
    });
    g.stroke();
  }
  const now = rates[rates.length - 1];
  document.getElementById("rate").textContent = now ? "now: " + now.d.toFixed(1) + " delivered/s, " + now.s.toFixed(1) + " sent/s" : "";
}

function render(s) {
  const fw = s.framework;
  const phase = document.getElementById("phase");
  phase.textContent = "framework " + fw.phase;
  phase.className = "badge " + fw.phase.replace(" ", "-");
  document.getElementById("proc").textContent = "process " + s.pid + " \u00b7 " + new Date(s.taken_at * 1000).toLocaleTimeString();
  document.getElementById("backlog").textContent = s.dispatcher ? "dispatcher's back log " + s.dispatcher.depth + "/" + s.dispatcher.capacity : "";
  renderFailure(s.failure);
  renderTasks(s.tasks);
  renderChildren(s.children);
  renderWaits(s.mutex_waits);
  let delivered = 0, sent = 0, refused = 0;
  for (const t of s.tasks) { delivered += t.counters.delivered; sent += t.counters.sent; refused += sum(t.counters.refused); }
  history.push({ t: s.taken_at, delivered, sent, refused });
  while (history.length > 121) history.shift();
  drawChart();
}

async function look() {
  const status = document.getElementById("status");
  try {
    const r = await fetch("snapshot.json", { cache: "no-store" });
    if (!r.ok) throw new Error(r.status + " " + r.statusText);
    last = await r.json();
    render(last);
    status.textContent = "live";
    status.className = "dim";
  } catch (e) {
    status.textContent = last ? "not reachable: the run may have ended (last view kept)" : "not reachable";
    status.className = "down";
  }
  setTimeout(look, 1000);
}
look();
</script>
</body>
</html>
"""
