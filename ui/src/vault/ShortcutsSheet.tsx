// The keyboard shortcuts of the vault window, on `?`.
import { Dialog } from '../components/Dialog';
import { SHORTCUT_LIST } from './shortcuts';

export function ShortcutsSheet({ onClose }: { onClose: () => void }) {
  return (
    <Dialog
      title="Keyboard shortcuts"
      onClose={onClose}
      footer={
        <button type="button" className="btn" data-autofocus onClick={onClose}>
          Close
        </button>
      }
    >
      <table className="shortcut-table">
        <tbody>
          {SHORTCUT_LIST.map((s) => (
            <tr key={s.keys}>
              <th scope="row">
                <kbd>{s.keys}</kbd>
              </th>
              <td>{s.action}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Dialog>
  );
}
