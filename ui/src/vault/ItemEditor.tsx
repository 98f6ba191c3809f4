// Creating or changing an item: type picker and templates, fields with custom
// ones, the generator button, the strength meter and the authenticator preview.
import { useEffect, useId, useImperativeHandle, useRef, useState } from 'react';
import type { Ref } from 'react';
import { invoke } from '../bridge';
import { ConfirmDialog } from '../components/Dialog';
import { IconButton } from '../components/IconButton';
import { Notice } from '../components/Notice';
import { StrengthMeter } from '../components/StrengthMeter';
import { CloseIcon, EyeIcon, EyeOffIcon, LockIcon, PlusIcon, WandIcon } from '../components/icons';
import { useLatest, useLive } from '../hooks';
import { lastGenerator, passphraseRequest, passwordRequest } from '../panes/texts';
import { ITEM_TYPES, groupCode, isSecretField, nextCustomKey, splitTags } from './model';
import { shortcutFor } from './shortcuts';
import type { FieldInput, Folder, ItemInput, ItemType, TotpPreview } from './model';

export const TOTP_PREVIEW_DELAY_MS = 250;
export const GENERATED_REVEAL_MS = 20_000;
const TOTP_INPUT = '\u0000totp';

// Where the editor stands on saving: an error text, or the input to send.
export function validateEditor(p: {
  name: string;
  totpText: string;
  hasPreview: boolean;
}): string | null {
  if (p.name.trim() === '') return 'Give the item a name so you can find it again.';
  if (p.totpText.trim() !== '' && !p.hasPreview) {
    return 'The authenticator secret is not valid. Fix it or clear the field.';
  }
  return null;
}

type FormState = {
  itemType: ItemType;
  name: string;
  folder: string | null;
  tagText: string;
  favorite: boolean;
  fields: FieldInput[];
  notes: string;
  totpText: string;
};

export function buildInput(p: FormState): ItemInput {
  const totp = p.totpText.trim();
  return {
    itemType: p.itemType,
    name: p.name.trim(),
    folder: p.folder,
    tags: splitTags(p.tagText),
    favorite: p.favorite,
    fields: p.fields.map((f) => ({ key: f.key, label: f.label, kind: f.kind, value: f.value })),
    notes: p.notes,
    totp: totp === '' ? null : totp,
  };
}


// What the form holds, for telling whether Escape would lose anything.
function formText(p: FormState): string {
  const fields = p.fields.map((f) => [f.key, f.label, f.kind, f.value]);
  return JSON.stringify([p.itemType, p.name, p.folder, p.tagText, p.favorite, fields, p.notes, p.totpText]);
}

// A new item has lost nothing while only its type was chosen.
function newItemTouched(p: FormState, startFolder: string | null): boolean {
  return (
    p.name !== '' ||
    p.folder !== startFolder ||
    p.tagText !== '' ||
    p.favorite ||
    p.notes !== '' ||
    p.totpText !== '' ||
    p.fields.some((f) => f.value !== '')
  );
}

interface Row extends FieldInput {
  // Stable React key: custom field keys may repeat after removals.
  uid: number;
}

// Lets the window leave the editor the way Escape does: at once when nothing
// would be lost, else after "Discard changes?".
export interface EditorHandle {
  leave: (then: () => void) => void;
}

export function ItemEditor({
  editId,
  folders,
  startFolder = null,
  onSaved,
  onCancel,
  ref,
}: {
  editId: string | null;
  folders: Folder[];
  // Where a new item goes unless the user chooses otherwise.
  startFolder?: string | null;
  onSaved: (id: string) => void;
  onCancel: () => void;
  ref?: Ref<EditorHandle>;
}) {
  const [itemType, setItemType] = useState<ItemType>('login');
  const [name, setName] = useState('');
  const [folder, setFolder] = useState<string | null>(editId === null ? startFolder : null);
  const [tagText, setTagText] = useState('');
  const [favorite, setFavorite] = useState(false);
  const [fields, setFields] = useState<Row[]>([]);
  const [notes, setNotes] = useState('');
  const [totpText, setTotpText] = useState('');
  const [preview, setPreview] = useState<TotpPreview | null>(null);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [revealed, setRevealed] = useState<Set<string>>(new Set());
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(editId !== null);
  const uid = useRef(1);
  const nameInput = useRef<HTMLInputElement>(null);
  const live = useLive();
  const beginType = useLatest();
  const baseId = useId();
  const loaded = useRef<string | null>(null);
  // What runs once the user agrees to discard the changes.
  const [pendingLeave, setPendingLeave] = useState<{ then: () => void } | null>(null);

  const toRows = (list: FieldInput[]): Row[] =>
    list.map((f) => ({ key: f.key, label: f.label, kind: f.kind, value: f.value, uid: uid.current++ }));

  // Editing: fill the form from the editable view.
  useEffect(() => {
    if (editId === null) return;
    void invoke('item_get_editable', { id: editId }).then((r) => {
      if (!live.current) return;
      setLoading(false);
      if (!r.ok) {
        setError(r.error.message);
        return;
      }
      const v = r.value;
      loaded.current = formText({ ...v, tagText: v.tags.join(', '), totpText: v.totp ?? '' });
      setItemType(v.itemType);
      setName(v.name);
      setFolder(v.folder);
      setTagText(v.tags.join(', '));
      setFavorite(v.favorite);
      setFields(toRows(v.fields));
      setNotes(v.notes);
      setTotpText(v.totp ?? '');
    });
  }, [editId, live]);

  // New item: each type set loads its template; a late answer is ignored.
  const chooseType = (t: ItemType) => {
    setItemType(t);
    const latest = beginType();
    void invoke('item_template', { itemType: t }).then((r) => {
      if (!latest()) return;
      setFields(r.ok && Array.isArray(r.value) ? toRows(r.value) : []);
    });
  };
  useEffect(() => {
    if (editId === null) chooseType('login');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  // The name takes focus once the form is there (after loading, when editing).
  useEffect(() => {
    if (!loading) nameInput.current?.focus();
  }, [loading]);

  // Authenticator preview, 250 ms after the text last changed.
  useEffect(() => {
    const text = totpText.trim();
    if (text === '') {
      setPreview(null);
      setPreviewError(null);
      return;
    }
    let current = true;
    const t = setTimeout(() => {
      void invoke('totp_preview', { input: text }).then((r) => {
        if (!current) return;
        if (r.ok) {
          setPreview(r.value);
          setPreviewError(null);
        } else {
          setPreview(null);
          setPreviewError(r.error.message);
        }
      });
    }, TOTP_PREVIEW_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(t);
      // Until the new answer, the old preview does not describe the text.
      setPreview(null);
    };
  }, [totpText]);

  // Every revealed input masks itself when the window loses focus.
  useEffect(() => {
    const onBlur = () => setRevealed(new Set());
    window.addEventListener('blur', onBlur);
    return () => window.removeEventListener('blur', onBlur);
  }, []);

  const toggleReveal = (k: string) =>
    setRevealed((s) => {
      const c = new Set(s);
      if (c.has(k)) c.delete(k);
      else c.add(k);
      return c;
    });

  const updateField = (u: number, patch: Partial<FieldInput>) =>
    setFields((list) => list.map((f) => (f.uid === u ? { ...f, ...patch } : f)));

  const generate = async (row: Row) => {
    const r =
      lastGenerator.mode === 'passphrase'
        ? await invoke('generate_passphrase', { request: passphraseRequest(lastGenerator.passphrase) })
        : await invoke('generate_password', { request: passwordRequest(lastGenerator.password) });
    if (!live.current) return;
    if (!r.ok) {
      setError(r.error.message);
      return;
    }
    updateField(row.uid, { value: r.value.value });
    // Shown in the same render as the value, never masked for a frame first.
    setRevealed((s) => new Set(s).add(row.key));
    // A new object each time: generating again restarts the 20 s.
    setGenerated({ key: row.key });
  };
  const [generated, setGenerated] = useState<{ key: string } | null>(null);
  useEffect(() => {
    if (generated === null) return;
    const key = generated.key;
    const t = setTimeout(() => {
      setRevealed((s) => {
        const c = new Set(s);
        c.delete(key);
        return c;
      });
    }, GENERATED_REVEAL_MS);
    return () => clearTimeout(t);
  }, [generated]);

  const addField = () => {
    const { key, label } = nextCustomKey(fields);
    setFields((list) => [...list, { key, label, kind: 'text', value: '', uid: uid.current++ }]);
  };

  const save = async () => {
    if (saving) return;
    const problem = validateEditor({ name, totpText, hasPreview: preview !== null });
    if (problem) {
      setError(problem);
      return;
    }
    const input = buildInput({ itemType, name, folder, tagText, favorite, fields, notes, totpText });
    setError(null);
    setSaving(true);
    const r =
      editId !== null
        ? await invoke('item_update', { id: editId, input })
        : await invoke('item_create', { input });
    if (!live.current) return;
    if (!r.ok) {
      setSaving(false);
      setError(r.error.message);
      return;
    }
    onSaved(editId ?? String(r.value));
  };

  const state: FormState = { itemType, name, folder, tagText, favorite, fields, notes, totpText };
  const changed =
    editId === null ? newItemTouched(state, startFolder) : loaded.current !== null && formText(state) !== loaded.current;
  const leave = (then: () => void) => {
    if (changed) setPendingLeave({ then });
    else then();
  };
  useImperativeHandle(ref, () => ({ leave }));

  // Ctrl+S saves; Escape cancels, asking first when something would be lost.
  // A dialog stops its own Escape before it gets here.
  const keys = useRef({ save, leave, onCancel });
  keys.current = { save, leave, onCancel };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = shortcutFor(e, { inField: false, textSelected: false, editorOpen: true, itemShown: false });
      if (action === 'save') {
        e.preventDefault();
        void keys.current.save();
      } else if (action === 'cancel') {
        e.preventDefault();
        keys.current.leave(keys.current.onCancel);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const strengthRow = fields.find((f) => f.kind === 'secret' && f.key === 'password');

  return (
    <section className="pane editor" aria-label={editId !== null ? 'Edit item' : 'New item'}>
      <header className="editor-head">
        <h1>{editId !== null ? 'Edit item' : 'New item'}</h1>
        <div className="button-row">
          <button type="button" className="btn" onClick={onCancel}>
            Cancel
          </button>
          <button
            type="button"
            className="btn btn-primary"
            aria-busy={saving}
            disabled={saving}
            onClick={() => void save()}
          >
            {saving && <span className="spinner" aria-hidden="true" />}
            Save
          </button>
        </div>
      </header>
      {loading ? (
        <p className="secondary">Loading…</p>
      ) : (
        <form
          className="editor-form"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          {error && <Notice tone="danger">{error}</Notice>}
          {editId === null && (
            <div className="field">
              <label className="field-label" htmlFor={`${baseId}-type`}>
                Type
              </label>
              <select
                id={`${baseId}-type`}
                className="input"
                value={itemType}
                onChange={(e) => chooseType(e.target.value as ItemType)}
              >
                {ITEM_TYPES.map((t) => (
                  <option key={t.type} value={t.type}>
                    {t.label}
                  </option>
                ))}
              </select>
            </div>
          )}
          <div className="field">
            <label className="field-label" htmlFor={`${baseId}-name`}>
              Name
            </label>
            <input
              ref={nameInput}
              id={`${baseId}-name`}
              className="input"
              placeholder="e.g. GitHub"
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
          </div>

          {fields.map((f) => (
            <EditorField
              key={f.uid}
              row={f}
              baseId={`${baseId}-f${f.uid}`}
              concealed={isSecretField(itemType, f.key, f.kind)}
              revealed={revealed.has(f.key)}
              onChange={(patch) => updateField(f.uid, patch)}
              onRemove={() => setFields((list) => list.filter((x) => x.uid !== f.uid))}
              onReveal={() => toggleReveal(f.key)}
              onGenerate={() => void generate(f)}
            >
              {f === strengthRow && f.value !== '' && <StrengthMeter password={f.value} />}
            </EditorField>
          ))}
          <button type="button" className="btn btn-small btn-ghost add-field" onClick={addField}>
            <PlusIcon size={14} /> Add field
          </button>

          <div className="field">
            <label className="field-label" htmlFor={`${baseId}-notes`}>
              Notes
            </label>
            <textarea
              id={`${baseId}-notes`}
              className="input"
              rows={4}
              value={notes}
              aria-describedby={`${baseId}-notes-hint`}
              onChange={(e) => setNotes(e.target.value)}
            />
            <div id={`${baseId}-notes-hint`} className="field-hint">
              Notes are encrypted and masked like a password.
            </div>
          </div>

          <div className="field">
            <label className="field-label" htmlFor={`${baseId}-totp`}>
              Authenticator (TOTP)
            </label>
            <div className={previewError ? 'password-input invalid' : 'password-input'}>
              <input
                id={`${baseId}-totp`}
                type={revealed.has(TOTP_INPUT) ? 'text' : 'password'}
                className="mono"
                placeholder="Secret key or otpauth:// link"
                value={totpText}
                autoComplete="off"
                autoCorrect="off"
                autoCapitalize="off"
                spellCheck={false}
                aria-invalid={previewError ? true : undefined}
                aria-describedby={`${baseId}-totp-hint`}
                onChange={(e) => setTotpText(e.target.value)}
              />
              <IconButton
                label={revealed.has(TOTP_INPUT) ? 'Hide secret' : 'Reveal secret'}
                onClick={() => toggleReveal(TOTP_INPUT)}
              >
                {revealed.has(TOTP_INPUT) ? <EyeOffIcon /> : <EyeIcon />}
              </IconButton>
            </div>
            <div id={`${baseId}-totp-hint`} className="field-hint">
              Stored encrypted like a password, and never shown again after saving.
            </div>
            {previewError && <div className="field-hint invalid">{previewError}</div>}
            {preview && (
              <div className="totp-preview">
                <span className="totp-code mono">{groupCode(preview.code)}</span>
                <span className="muted tabular">{preview.secondsRemaining}s</span>
                <span className="secondary small">
                  Check this matches the code on your other device before saving.
                  {!(preview.algorithm === 'SHA1' && preview.digits === 6) &&
                    ` (${preview.algorithm}, ${preview.digits} digits, ${preview.period}s)`}
                </span>
              </div>
            )}
          </div>

          <div className="field">
            <label className="field-label" htmlFor={`${baseId}-folder`}>
              Folder
            </label>
            <select
              id={`${baseId}-folder`}
              className="input"
              value={folder ?? ''}
              onChange={(e) => setFolder(e.target.value === '' ? null : e.target.value)}
            >
              <option value="">No folder</option>
              {folders.map((f) => (
                <option key={f.id} value={f.id}>
                  {f.name}
                </option>
              ))}
              {folder !== null && !folders.some((f) => f.id === folder) && (
                <option value={folder}>Folder</option>
              )}
            </select>
          </div>
          <div className="field">
            <label className="field-label" htmlFor={`${baseId}-tags`}>
              Tags
            </label>
            <input
              id={`${baseId}-tags`}
              className="input"
              placeholder="Comma separated"
              value={tagText}
              onChange={(e) => setTagText(e.target.value)}
            />
          </div>
          <label className="checkbox">
            <input type="checkbox" checked={favorite} onChange={(e) => setFavorite(e.target.checked)} />
            Favorite
          </label>
        </form>
      )}
      {pendingLeave && (
        <ConfirmDialog
          title="Discard changes?"
          consequence="What you changed in this item is not saved."
          confirmLabel="Discard"
          onConfirm={() => {
            setPendingLeave(null);
            pendingLeave.then();
          }}
          onClose={() => setPendingLeave(null)}
        />
      )}
    </section>
  );
}

function EditorField({
  row,
  baseId,
  concealed,
  revealed,
  onChange,
  onRemove,
  onReveal,
  onGenerate,
  children,
}: {
  row: Row;
  baseId: string;
  // A secret, by its kind or by its template key.
  concealed: boolean;
  revealed: boolean;
  onChange: (patch: Partial<FieldInput>) => void;
  onRemove: () => void;
  onReveal: () => void;
  onGenerate: () => void;
  children?: React.ReactNode;
}) {
  const custom = row.key.startsWith('custom_');
  const secret = row.kind === 'secret';
  const inputId = `${baseId}-value`;
  const labelId = `${baseId}-label`;
  const revealText = `${revealed ? 'Hide' : 'Reveal'} ${row.label.toLowerCase()}`;
  // A multi-line secret (a private key) is masked while pasted and edited.
  const maskedText = concealed && row.kind === 'multiline' && !revealed;
  const input =
    row.kind === 'multiline' ? (
      <textarea
        id={inputId}
        className={maskedText ? 'input mono masked-text' : 'input mono'}
        rows={4}
        value={row.value}
        autoComplete="off"
        spellCheck={false}
        aria-labelledby={custom ? undefined : labelId}
        aria-label={custom ? row.label || 'Custom field' : undefined}
        onChange={(e) => onChange({ value: e.target.value })}
      />
    ) : (
      <input
        id={inputId}
        type={secret && !revealed ? 'password' : 'text'}
        className={secret ? 'mono' : undefined}
        value={row.value}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        spellCheck={false}
        aria-labelledby={custom ? undefined : labelId}
        aria-label={custom ? row.label || 'Custom field' : undefined}
        onChange={(e) => onChange({ value: e.target.value })}
      />
    );
  return (
    <div className="field">
      {custom ? (
        <div className="custom-label">
          <input
            className="input input-small"
            placeholder="Field name"
            value={row.label}
            aria-label={`Name of the custom field currently called ${row.label}`}
            onChange={(e) => onChange({ label: e.target.value })}
          />
          <IconButton
            label={secret ? `Stop hiding ${row.label}` : `Hide ${row.label}`}
            onClick={() => onChange({ kind: secret ? 'text' : 'secret' })}
          >
            <LockIcon size={14} />
          </IconButton>
          <IconButton label={`Remove ${row.label}`} onClick={onRemove}>
            <CloseIcon size={14} />
          </IconButton>
        </div>
      ) : (
        <label id={labelId} htmlFor={inputId} className="field-label">
          {row.label}
        </label>
      )}
      {row.kind === 'multiline' ? (
        concealed ? (
          <div className="secret-text">
            {input}
            <IconButton label={revealText} onClick={onReveal}>
              {revealed ? <EyeOffIcon /> : <EyeIcon />}
            </IconButton>
          </div>
        ) : (
          input
        )
      ) : (
        <div className="password-input">
          {input}
          {secret && (
            <>
              <IconButton label={revealText} onClick={onReveal}>
                {revealed ? <EyeOffIcon /> : <EyeIcon />}
              </IconButton>
              <IconButton label={`Generate ${row.label}`} title="Generate a strong password" onClick={onGenerate}>
                <WandIcon />
              </IconButton>
            </>
          )}
        </div>
      )}
      {children}
    </div>
  );
}
