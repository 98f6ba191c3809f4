// One item, read-only: reveal one secret at a time, copy through the core,
// the one-time code, the password history.
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { CopyButton } from '../components/CopyButton';
import { ConfirmDialog } from '../components/Dialog';
import { IconButton } from '../components/IconButton';
import { EditIcon, LinkIcon, StarIcon, TrashIcon } from '../components/icons';
import { DateText, RelativeTime } from '../components/small';
import { useToast } from '../components/Toasts';
import { Switch } from '../panes/Generator';
import { countText } from '../format';
import { toastFailure, useInvokeOrToast, useLatest } from '../hooks';
import { groupCode, isSecretField, typeLabel } from './model';
import type { ItemView, TotpCode } from './model';
import { TypeIcon } from './parts';
import { MaskedValue, RevealRow, RevealToggle } from './RevealRow';

export interface ItemPaneEvents {
  onOpenTag: (tag: string) => void;
  onEdit: () => void;
  onDeleted: () => void;
  onChanged: () => void;
}

function capitalise(s: string): string {
  return s.charAt(0).toUpperCase() + s.slice(1);
}

export function ItemPane({ item, ...events }: { item: ItemView } & ItemPaneEvents) {
  const toast = useToast();
  const call = useInvokeOrToast();
  const [confirmDelete, setConfirmDelete] = useState(false);

  // Another item: dialogs close and every revealed value is hidden (the rows
  // below are keyed by the item, so they start afresh). A saved change also
  // starts the rows afresh, so no revealed value outlives the one it showed.
  useEffect(() => setConfirmDelete(false), [item.id]);

  const password = item.fields.find((f) => f.key === 'password');
  const showStrength = password?.hasValue === true && item.strengthLevel !== null;
  const level = item.strengthLevel ?? '';
  const levelTone = level === 'weak' ? 'danger' : level === 'fair' ? 'warning' : 'success';

  const toggleFavorite = async () => {
    const r = await invoke('item_toggle_favorite', { id: item.id });
    if (r.ok) events.onChanged();
  };

  const remove = async () => {
    const r = await call('item_delete', { id: item.id });
    if (!r.ok) return;
    setConfirmDelete(false);
    toast('success', 'Item deleted.');
    events.onDeleted();
  };

  const name = item.name || 'Untitled';
  return (
    <article className="pane item-pane" aria-label={name}>
      <header className="pane-head">
        <span className="pane-icon">
          <TypeIcon type={item.itemType} size={20} />
        </span>
        <div className="pane-title">
          <h1>{name}</h1>
          <div className="pane-meta">
            <span className="secondary">{typeLabel(item.itemType)}</span>
            {showStrength && (
              <span className={`pill pill-${levelTone}`} title={`Password strength: ${capitalise(level)}`}>
                {capitalise(level)}
              </span>
            )}
            {item.hasTotp && <span className="pill">2FA</span>}
            {item.attachmentCount > 0 && (
              <span className="pill">
                {countText(item.attachmentCount, 'file')}
              </span>
            )}
            {item.tags.map((t) => (
              <button
                key={t}
                type="button"
                className="tag-chip"
                title={`Show items tagged ${t}`}
                onClick={() => events.onOpenTag(t)}
              >
                {t}
              </button>
            ))}
          </div>
        </div>
        <div className="pane-actions">
          <IconButton
            className={item.favorite ? 'fav on' : 'fav'}
            pressed={item.favorite}
            label={item.favorite ? 'Remove from favorites' : 'Add to favorites'}
            onClick={() => void toggleFavorite()}
          >
            <StarIcon filled={item.favorite} />
          </IconButton>
          <button type="button" className="btn btn-small" onClick={events.onEdit}>
            <EditIcon size={14} />
            Edit
          </button>
        </div>
      </header>

      <div className="pane-body">
        {item.hasTotp && <TotpBlock key={item.id} itemId={item.id} />}
        {item.itemType === 'ssh_key' && <AgentSwitch key={item.id} itemId={item.id} />}
        <dl className="fields">
          {item.fields.map((f, i) =>
            // The core withholds every secret's value, whatever its kind.
            isSecretField(item.itemType, f.key, f.kind) || f.value === null ? (
              <SecretRow
                key={`${item.id}:${item.updatedAt}:${i}:${f.key}`}
                itemId={item.id}
                fieldKey={f.key}
                label={f.label}
                hasValue={f.hasValue}
                multiline={f.kind === 'multiline'}
              />
            ) : (
              <PlainRow
                key={`${item.id}:${item.updatedAt}:${i}:${f.key}`}
                itemId={item.id}
                fieldKey={f.key}
                label={f.label}
                kind={f.kind}
                value={f.value ?? ''}
              />
            ),
          )}
          <SecretRow
            key={`${item.id}:${item.updatedAt}:notes`}
            itemId={item.id}
            fieldKey="notes"
            label="Notes"
            hasValue={item.hasNotes}
            multiline
          />
        </dl>
        {item.history.length > 0 && (
          <History key={item.id} itemId={item.id} history={item.history} onChanged={events.onChanged} />
        )}
      </div>

      <footer className="pane-foot">
        <span className="secondary small">
          Created <DateText ms={item.createdAt} /> · Updated <RelativeTime ms={item.updatedAt} />
        </span>
        <button type="button" className="btn btn-small btn-ghost danger-text" onClick={() => setConfirmDelete(true)}>
          <TrashIcon size={14} />
          Delete
        </button>
      </footer>

      {confirmDelete && (
        <ConfirmDialog
          title={`Delete “${name}”?`}
          confirmLabel="Delete permanently"
          onClose={() => setConfirmDelete(false)}
          onConfirm={remove}
          consequence={
            <>
              <p>Its encrypted record is removed from disk, along with any password history.</p>
              <p className="gap-top">
                <strong>This cannot be undone.</strong> There is no trash, and the only way back is
                a backup made before now.
              </p>
            </>
          }
        />
      )}
    </article>
  );
}

function SecretRow({
  itemId,
  fieldKey,
  label,
  hasValue,
  multiline = false,
}: {
  itemId: string;
  fieldKey: string;
  label: string;
  hasValue: boolean;
  multiline?: boolean;
}) {
  return (
    <RevealRow
      label={label}
      name={label.toLowerCase()}
      hasValue={hasValue}
      emptyText="Not set"
      multiline={multiline}
      reveal={() => invoke('item_reveal_field', { id: itemId, fieldKey })}
      copy={() => invoke('item_copy_field', { id: itemId, fieldKey })}
    />
  );
}

function PlainRow({
  itemId,
  fieldKey,
  label,
  kind,
  value,
}: {
  itemId: string;
  fieldKey: string;
  label: string;
  kind: string;
  value: string;
}) {
  const call = useInvokeOrToast();
  const open = () => call('open_url', { id: itemId, fieldKey });
  return (
    <div className={kind === 'multiline' ? 'field-row multiline' : 'field-row'}>
      <dt>{label}</dt>
      <dd>
        {value === '' ? (
          <span className="value muted">Not set</span>
        ) : (
          <span className="value selectable">{value}</span>
        )}
        <span className="row-actions">
          {kind === 'url' && value !== '' && (
            <IconButton label="Open website" onClick={() => void open()}>
              <LinkIcon />
            </IconButton>
          )}
          <CopyButton
            label={`Copy ${label.toLowerCase()}`}
            disabled={value === ''}
            copy={() => invoke('item_copy_field', { id: itemId, fieldKey })}
          />
        </span>
      </dd>
    </div>
  );
}

const RING = 2 * Math.PI * 7;

function TotpBlock({ itemId }: { itemId: string }) {
  const toast = useToast();
  const [code, setCode] = useState<TotpCode | null>(null);
  const [remaining, setRemaining] = useState(0);
  const period = useRef<number | null>(null);
  const begin = useLatest();

  const fetchCode = useRef<() => Promise<void>>(() => Promise.resolve());
  fetchCode.current = async () => {
    const latest = begin();
    const r = await invoke('totp_code', { id: itemId });
    if (!latest()) return;
    if (!r.ok) {
      toastFailure(toast, r.error);
      return;
    }
    period.current = r.value.period;
    setCode(r.value);
    setRemaining(r.value.secondsRemaining);
  };

  useEffect(() => {
    void fetchCode.current();
  }, []);

  const remainingRef = useRef(remaining);
  remainingRef.current = remaining;
  useEffect(() => {
    const t = setInterval(() => {
      if (remainingRef.current <= 1) {
        void fetchCode.current();
        setRemaining(period.current || 30);
      } else {
        setRemaining((s) => s - 1);
      }
    }, 1000);
    return () => clearInterval(t);
  }, []);

  if (!code) return null;
  const p = code.period > 0 ? code.period : 30;
  const frac = Math.min(1, Math.max(0, remaining / p));
  const warn = remaining <= 5;
  return (
    <section className="totp-block" aria-label="One-time code">
      <span className="field-label">One-time code</span>
      <div className="totp-line">
        <span className="sr-only" aria-live="off">
          {`One-time code ${code.code.split('').join(' ')}, expires in ${remaining} seconds.`}
        </span>
        <span className="totp-code mono" aria-hidden="true">
          {groupCode(code.code)}
        </span>
        <svg width={18} height={18} viewBox="0 0 18 18" aria-hidden="true" className="ring">
          <circle cx={9} cy={9} r={7} className="ring-track" />
          <circle
            cx={9}
            cy={9}
            r={7}
            className={warn ? 'ring-arc warn' : 'ring-arc'}
            strokeDasharray={`${RING * frac} ${RING}`}
            transform="rotate(-90 9 9)"
          />
        </svg>
        <span className={warn ? 'totp-secs warn tabular' : 'totp-secs tabular'} aria-hidden="true">
          {remaining}s
        </span>
        <CopyButton label="Copy one-time code" copy={() => invoke('totp_copy', { id: itemId })} />
      </div>
    </section>
  );
}

function History({
  itemId,
  history,
  onChanged,
}: {
  itemId: string;
  history: number[];
  onChanged: () => void;
}) {
  const toast = useToast();
  const call = useInvokeOrToast();
  const [open, setOpen] = useState(false);
  const [revealed, setRevealed] = useState<Map<number, string>>(new Map());
  const [confirm, setConfirm] = useState(false);
  const n = history.length;

  const toggleReveal = async (index: number) => {
    if (revealed.has(index)) {
      setRevealed((m) => {
        const c = new Map(m);
        c.delete(index);
        return c;
      });
      return;
    }
    const r = await call('item_reveal_history', { id: itemId, index });
    if (!r.ok) return;
    setRevealed((m) => new Map(m).set(index, r.value));
  };

  const restore = async (index: number) => {
    const r = await call('item_restore_password', { id: itemId, index });
    if (!r.ok) return;
    toast('success', 'Password restored.');
    onChanged();
  };

  const clear = async () => {
    const r = await call('item_clear_history', { id: itemId });
    if (!r.ok) return;
    setConfirm(false);
    toast('success', 'History deleted.');
    onChanged();
  };

  return (
    <section className="history">
      <div className="history-head">
        <h3>Password history</h3>
        <button type="button" className="btn btn-small btn-ghost" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
          {open
            ? 'Hide previous passwords'
            : `Show ${countText(n, 'previous password')}`}
        </button>
      </div>
      {open && (
        <>
          <ul className="history-list">
            {history.map((at, i) => {
              const shown = revealed.get(i);
              return (
                <li key={i}>
                  <span className="secondary small">
                    <DateText ms={at} />
                  </span>
                  {shown !== undefined ? (
                    <span className="value mono selectable revealed">{shown}</span>
                  ) : (
                    <MaskedValue label="Previous password" />
                  )}
                  <span className="row-actions">
                    <RevealToggle
                      name="previous password"
                      shown={shown !== undefined}
                      onToggle={() => void toggleReveal(i)}
                    />
                    <CopyButton
                      label="Copy previous password"
                      copy={() => invoke('item_copy_history', { id: itemId, index: i })}
                    />
                    <button type="button" className="btn btn-small" onClick={() => void restore(i)}>
                      Restore this password
                    </button>
                  </span>
                </li>
              );
            })}
          </ul>
          <button type="button" className="btn btn-small btn-ghost danger-text" onClick={() => setConfirm(true)}>
            Delete history
          </button>
        </>
      )}
      {confirm && (
        <ConfirmDialog
          title="Delete password history?"
          confirmLabel="Delete history"
          onClose={() => setConfirm(false)}
          onConfirm={clear}
          consequence={`The ${countText(n, 'superseded password')} for this item ${n === 1 ? 'is' : 'are'} removed. This cannot be undone.`}
        />
      )}
    </section>
  );
}

// Whether the SSH agent offers this key. Each use still asks in the window.
function AgentSwitch({ itemId }: { itemId: string }) {
  const call = useInvokeOrToast();
  const [offered, setOffered] = useState<boolean | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let live = true;
    void invoke('ssh_agent_keys', {}).then((r) => {
      if (live && r.ok) setOffered(r.value.offered.includes(itemId));
    });
    return () => {
      live = false;
    };
  }, [itemId]);

  const change = async (next: boolean) => {
    setSaving(true);
    const r = await call('ssh_agent_offer', { id: itemId, offered: next });
    setSaving(false);
    if (r.ok) setOffered(r.value.offered.includes(itemId));
  };

  if (offered === null) return null;
  return (
    <div className="agent-switch">
      <Switch
        label="Offer to the SSH agent"
        checked={offered}
        disabled={saving}
        onChange={(v) => void change(v)}
        note="Programs using Wrenfold's SSH agent may ask to sign with this key; each use asks you first."
      />
    </div>
  );
}
