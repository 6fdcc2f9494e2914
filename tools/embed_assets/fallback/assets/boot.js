// Stand-in start page, embedded while the web interface has not been built:
// shows that the program runs and asks the native side for its version.
const app = document.getElementById('app');
const title = document.createElement('h1');
title.textContent = 'Zelk';
const status = document.createElement('p');
status.textContent = 'The web interface has not been built (npm run build in web/).';
app.append(title, status);
if (window.__ZELK_NATIVE__) {
  fetch('/__zelk/ipc', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ cmd: 'plugin:app|version', args: {} }),
  })
    .then((r) => r.json())
    .then((a) => {
      const v = document.createElement('p');
      v.id = 'version';
      v.textContent = 'Version ' + (a.ok ?? a.err);
      app.append(v);
    });
}
