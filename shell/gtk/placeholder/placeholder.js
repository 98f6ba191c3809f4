// Shown when the program was built without the front end: proves the bridge by
// asking the core for the vault's status.
const note = document.getElementById('note');
const out = document.getElementById('vault-status');

window.__wf.invoke('vault_status', {}).then(
  (status) => {
    note.textContent = 'The front end is not part of this build. The core answers:';
    out.textContent = JSON.stringify(status, null, 2);
    document.body.dataset.state = 'ready';
  },
  (error) => {
    note.textContent = 'The core did not answer: ' + JSON.stringify(error);
    document.body.dataset.state = 'error';
  },
);
