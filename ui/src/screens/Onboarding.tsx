import { useCallback, useEffect, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import { invoke, UNKNOWN_ERROR } from '../bridge';
import type { ErrorRecord } from '../bridge';
import { Notice } from '../components/Notice';
import { PasswordField } from '../components/PasswordField';
import { StrengthMeter, WeakPasswordNotice, useStrengthBits } from '../components/StrengthMeter';
import { TitleStrip } from '../components/TitleStrip';
import {
  HelpIcon,
  InfoIcon,
  KeyIcon,
  LockIcon,
  RefreshIcon,
  SaveIcon,
  ShieldIcon,
  TickIcon,
} from '../components/icons';
import {
  DEFAULT_VAULT_PATH,
  canCreateVault,
  comparisonText,
  createBlocker,
  isTooWeak,
  recoverySheetText,
  showMismatch,
} from '../format';
import { useLatest } from '../hooks';
import { DEFAULT_PASSPHRASE_REQUEST } from '../panes/texts';
import type { Calibration, GeneratedSecret } from '../types';
import markUrl from '../assets/mark.svg';

type Step = 1 | 2 | 3;

const STEPS: { title: string; sub: string; heading: string; subheading: string }[] = [
  {
    title: 'Create vault',
    sub: 'Set your master password',
    heading: 'Create your vault',
    subheading: 'Secure your passwords, files and secrets with a master password only you know.',
  },
  {
    title: 'Recovery (optional)',
    sub: 'Print a recovery sheet',
    heading: 'Recovery sheet',
    subheading:
      'Optional, and worth two minutes. Your vault is already created — this is about the day something goes wrong.',
  },
  {
    title: 'All set',
    sub: 'Your vault is ready',
    heading: 'Your vault is ready',
    subheading: 'It is unlocked right now. It will lock itself when you step away.',
  },
];

export function Onboarding({
  device,
  narrow,
  onFinish,
}: {
  device: string;
  narrow: boolean;
  onFinish: () => void;
}) {
  const [step, setStep] = useState<Step>(1);
  // The optional step counts as done only when the sheet was saved.
  const [sheetSaved, setSheetSaved] = useState(false);
  const [calibration, setCalibration] = useState<Calibration | null>(null);
  const [vaultPath, setVaultPath] = useState<string | null>(null);
  const heading = useRef<HTMLHeadingElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const first = useRef(true);

  useEffect(() => {
    let live = true;
    void invoke('vault_calibrate').then((r) => {
      if (live && r.ok && typeof r.value?.memoryMib === 'number') setCalibration(r.value);
    });
    return () => {
      live = false;
    };
  }, []);

  // Each step starts at the top, with the keyboard at its heading.
  useEffect(() => {
    scroller.current?.scrollTo(0, 0);
    if (first.current) {
      first.current = false;
      return;
    }
    heading.current?.focus({ preventScroll: true });
  }, [step]);

  const info = STEPS[step - 1];
  const stepIcon = step === 1 ? (
    <img src={markUrl} className="mark" width={44} height={44} alt="" />
  ) : step === 2 ? (
    <span className="step-icon"><KeyIcon size={24} /></span>
  ) : (
    <span className="step-icon"><ShieldIcon size={24} /></span>
  );

  return (
    <>
      <TitleStrip />
      <div ref={scroller} className={narrow ? 'onboarding narrow' : 'onboarding wide'}>
        <nav className="steps" aria-label="Steps">
          <ol>
            {STEPS.map((s, i) => {
              const n = i + 1;
              const state =
                n === step ? 'current' : n > step ? 'todo' : n === 2 && !sheetSaved ? 'skipped' : 'done';
              return (
                <li key={s.title} className={`step ${state}`} aria-current={n === step ? 'step' : undefined}>
                  <span className="step-mark" aria-hidden="true">
                    {state === 'done' ? <TickIcon size={12} /> : state === 'skipped' ? '–' : n}
                  </span>
                  <span>
                    <span className="step-title">{s.title}</span>
                    <span className="step-sub">{s.sub}</span>
                    {state === 'done' && <span className="sr-only"> (done)</span>}
                    {state === 'skipped' && <span className="sr-only"> (skipped)</span>}
                  </span>
                </li>
              );
            })}
          </ol>
        </nav>
        <main className="flow">
          {step === 3 && (
            <button type="button" className="btn btn-ghost back" onClick={() => setStep(2)}>
              ← Back
            </button>
          )}
          <div className="flow-head">
            {stepIcon}
            <p className="step-count">Step {step} of 3</p>
            <h1 ref={heading} tabIndex={-1}>
              {info.heading}
            </h1>
            <p className="secondary">{info.subheading}</p>
          </div>
          {step === 1 && (
            <CreateStep
              device={device}
              calibration={calibration}
              onCreated={(path) => {
                setVaultPath(path);
                setStep(2);
              }}
            />
          )}
          {step === 2 && (
            <RecoveryStep
              device={device}
              path={vaultPath}
              onContinue={(saved) => {
                setSheetSaved(saved);
                setStep(3);
              }}
            />
          )}
          {step === 3 && <DoneStep device={device} onOpen={onFinish} />}
          <footer className="onboarding-footer">
            <p>All data stays on {device}.</p>
            <p>
              No account. No server. No tracking.
              <span className="footer-strong">
                <LockIcon size={12} /> Nothing is uploaded.
              </span>
            </p>
            <p className="muted">
              Two optional features would use the network — breach checking, and asking whether a
              newer version exists — and both are off until you turn them on.
            </p>
          </footer>
        </main>
        <ProtectionPanel device={device} calibration={calibration} />
      </div>
    </>
  );
}

function ProtectionPanel({
  device,
  calibration,
}: {
  device: string;
  calibration: Calibration | null;
}) {
  const points: { title: string; text: ReactNode }[] = [
    {
      title: 'Argon2id + XChaCha20-Poly1305',
      text:
        'Published, reviewed algorithms — nothing invented here. Argon2 won a public competition for exactly this job' +
        (calibration ? `, and runs at ${calibration.memoryMib} MiB on ${device}` : '') +
        '.',
    },
    {
      title: `Your password never leaves ${device}`,
      text: 'It is never stored and never sent. Nothing derived from it is kept that would let someone test guesses more cheaply.',
    },
    {
      title: 'Local-first by design',
      text: `Everything is stored only on ${device}. No cloud, no server, no account.`,
    },
    {
      title: 'It locks itself',
      text: `After inactivity, and whenever ${device} sleeps. Anything copied to the clipboard is cleared with it.`,
    },
  ];
  return (
    <aside className="protection" aria-labelledby="protection-heading">
      <h2 id="protection-heading">How your vault is protected</h2>
      <ul>
        {points.map((p) => (
          <li key={p.title}>
            <span className="point-icon" aria-hidden="true">
              <ShieldIcon size={14} />
            </span>
            <div>
              <h3>{p.title}</h3>
              <p className="secondary">{p.text}</p>
            </div>
          </li>
        ))}
      </ul>
      <h3 className="choosing">
        <KeyIcon size={14} /> Choosing a password
      </h3>
      <p className="secondary">
        Length beats complexity. A handful of random words you can actually remember is stronger
        than a short one with symbols in it — and you only have to remember this one.
      </p>
    </aside>
  );
}

function CreateStep({
  device,
  calibration,
  onCreated,
}: {
  device: string;
  calibration: Calibration | null;
  onCreated: (path: string | null) => void;
}) {
  const [suggestion, setSuggestion] = useState<GeneratedSecret | null>(null);
  const [suggestionError, setSuggestionError] = useState<ErrorRecord | null>(null);
  const [used, setUsed] = useState(false);
  const [explain, setExplain] = useState(false);
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [confirmLeft, setConfirmLeft] = useState(false);
  const [acknowledged, setAcknowledged] = useState(false);
  const [creating, setCreating] = useState(false);
  const [createError, setCreateError] = useState<ErrorRecord | null>(null);
  const begin = useLatest();
  const shown = useRef<string | null>(null);

  const suggest = useCallback(() => {
    const latest = begin();
    setUsed(false);
    void invoke('generate_passphrase', { request: DEFAULT_PASSPHRASE_REQUEST }).then(
      (r) => {
        if (!latest()) return;
        if (r.ok && typeof r.value?.value === 'string') {
          // A field still holding the words the card no longer shows would keep a
          // password the user cannot see: it is emptied.
          const previous = shown.current;
          if (previous !== null && previous !== r.value.value) {
            setPassword((p) => (p === previous ? '' : p));
            setConfirm((c) => (c === previous ? '' : c));
          }
          shown.current = r.value.value;
          setSuggestion(r.value);
          setSuggestionError(null);
        } else {
          setSuggestionError(r.ok ? { ...UNKNOWN_ERROR } : r.error);
        }
      },
    );
  }, [begin]);

  useEffect(() => {
    suggest();
  }, [suggest]);

  // The estimate only counts for the password it was made for; "used" only
  // while the fields still hold the suggestion.
  const { bits, onReport } = useStrengthBits(password);
  const suggestionInUse = used && suggestion !== null && password === suggestion.value;
  const comparison =
    password === ''
      ? null
      : comparisonText(bits, suggestion?.entropyBits ?? null, suggestionInUse);
  const weakWarning = bits !== null && isTooWeak(password, bits);
  const mismatch = showMismatch(password, confirm, confirmLeft);
  const allowed = canCreateVault({ password, confirm, bits, acknowledged, creating });
  const blocker = createBlocker({
    password,
    confirm,
    bits,
    acknowledged,
    creating,
    mismatchShown: mismatch,
  });
  const words = suggestion
    ? suggestion.value.split(DEFAULT_PASSPHRASE_REQUEST.separator).length
    : DEFAULT_PASSPHRASE_REQUEST.words;

  const create = async () => {
    if (!allowed) return;
    setCreating(true);
    setCreateError(null);
    const r = await invoke('vault_create', { password });
    if (!r.ok) {
      setCreating(false);
      setCreateError(r.error);
      return;
    }
    setPassword('');
    setConfirm('');
    setConfirmLeft(false);
    setSuggestion(null);
    shown.current = null;
    const path = await invoke('vault_path');
    setCreating(false);
    onCreated(path.ok && typeof path.value === 'string' ? path.value : null);
  };

  const seconds = calibration ? (calibration.measuredMs / 1000).toFixed(1) : '';
  const parallel = calibration ? Math.floor(24576 / calibration.memoryMib) : 0;

  return (
    <div className="create-step">
      <section className="suggestion" aria-labelledby="suggestion-heading">
        <div className="suggestion-head">
          <h2 id="suggestion-heading">Suggested passphrase</h2>
          <span className="badge tabular">
            {suggestion ? `${suggestion.entropyBits} bits` : '…'}
          </span>
        </div>
        <p className="passphrase mono selectable" aria-live="polite">
          {suggestion ? suggestion.value : '…'}
        </p>
        <StrengthMeter password={suggestion?.value ?? ''} hideBits />
        <p className="secondary small">
          {words} random words from a 2,048-word list, chosen by {device}’s secure random
          generator. Easy to remember, very hard to guess. Write it down somewhere safe, or use
          your own.
        </p>
        <div className="button-row">
          <button type="button" className="btn" disabled={creating} onClick={suggest}>
            <RefreshIcon size={14} />
            Generate a different passphrase
          </button>
          <button
            type="button"
            className="btn"
            disabled={suggestion === null || creating}
            onClick={() => {
              if (!suggestion) return;
              setPassword(suggestion.value);
              setConfirm(suggestion.value);
              setConfirmLeft(false);
              setUsed(true);
            }}
          >
            {used && suggestion !== null && <TickIcon size={14} />}
            Use this passphrase
          </button>
          <button
            type="button"
            className="btn btn-ghost"
            aria-expanded={explain}
            aria-controls="kdf-explanation"
            onClick={() => setExplain((e) => !e)}
          >
            <HelpIcon size={14} />
            What does this number mean?
          </button>
        </div>
        {explain && (
          <div id="kdf-explanation" className="explanation">
            <p>
              Your password is put through Argon2id
              {calibration &&
                ` at ${calibration.memoryMib} MiB of memory and ${calibration.iterations} iterations, measured at about ${seconds}s on ${device}`}
              . Vault contents are encrypted with XChaCha20-Poly1305.
            </p>
            <p>
              The memory cost is the part that matters: it limits how many guesses an attacker can
              run in parallel on a graphics card
              {calibration && `, to roughly ${parallel} at a time on a 24 GB card`}.
            </p>
            <p>
              Your password is never stored, and neither is any value derived from it that could be
              used to test guesses more cheaply.
            </p>
          </div>
        )}
      </section>
      <Notice tone="info">
        <strong>For the strongest protection, use the suggested passphrase.</strong>{' '}
        It comes from {device}’s random generator, so it has no pattern to guess. A password you
        invent almost always has one — even a long one.
      </Notice>
      <form
        className="create-form"
        onSubmit={(e) => {
          e.preventDefault();
          void create();
        }}
      >
        <PasswordField
          label="Master password"
          placeholder="Type or paste your master password"
          value={password}
          onChange={setPassword}
          disabled={creating}
        >
          <StrengthMeter password={password} onReport={onReport} />
          {comparison && <p className="comparison secondary">{comparison}</p>}
        </PasswordField>
        {weakWarning && (
          <WeakPasswordNotice>
            the suggested passphrase above is a good starting point.
          </WeakPasswordNotice>
        )}
        <PasswordField
          label="Confirm master password"
          placeholder="Type your master password again"
          value={confirm}
          onChange={(c) => {
            setConfirm(c);
            if (c === '') setConfirmLeft(false);
          }}
          onBlur={() => setConfirmLeft(confirm !== '')}
          disabled={creating}
          invalid={mismatch}
          hint={mismatch ? 'The two entries do not match.' : undefined}
          onSubmit={() => void create()}
        />
        <label className="checkbox">
          <input
            type="checkbox"
            checked={acknowledged}
            disabled={creating}
            onChange={(e) => setAcknowledged(e.target.checked)}
          />
          <span>
            <strong>I understand that this password cannot be recovered or reset.</strong> If I
            forget it, the contents of this vault are gone permanently — there is no hint, no
            security question, and nobody at Tidewell can help, because the key never leaves this
            computer.
          </span>
        </label>
        {suggestionError && <Notice tone="danger">{suggestionError.message}</Notice>}
        {createError && <Notice tone="danger">{createError.message}</Notice>}
        <button
          type="submit"
          className="btn btn-primary btn-wide"
          disabled={!allowed}
          aria-describedby={blocker ? 'create-blocker' : undefined}
        >
          {creating ? 'Creating vault…' : 'Create vault'}
        </button>
        {blocker && (
          <p id="create-blocker" className="secondary small create-blocker">
            {blocker}
          </p>
        )}
      </form>
    </div>
  );
}

function RecoveryStep({
  device,
  path,
  onContinue,
}: {
  device: string;
  path: string | null;
  onContinue: (saved: boolean) => void;
}) {
  const [saved, setSaved] = useState<string | null>(null);
  const [error, setError] = useState<ErrorRecord | null>(null);
  const [saving, setSaving] = useState(false);

  const save = async () => {
    setSaving(true);
    setError(null);
    setSaved(null);
    const r = await invoke('recovery_sheet_save', {
      body: recoverySheetText(path, device),
    });
    setSaving(false);
    if (!r.ok) setError(r.error);
    else if (typeof r.value === 'string') setSaved(r.value);
  };

  return (
    <div className="recovery-step">
      <Notice tone="info">
        There is no password reset, so there is nothing we can send you later. The only two things
        that recover a vault are the passphrase and a copy of the vault file. This sheet records
        where the file lives and leaves you a line to write the passphrase on by hand.
      </Notice>
      <section className="sheet" aria-label="Recovery sheet">
        <h2>Wrenfold — recovery sheet</h2>
        <p className="secondary">
          Keep this somewhere physically safe. Anyone holding both this sheet and a copy of the
          vault file can open it.
        </p>
        <h3>Master password (write by hand)</h3>
        <div className="ruled-line" aria-hidden="true" />
        <p className="muted small">
          Left blank on purpose. This app never writes your password to a file.
        </p>
        <h3>Vault file</h3>
        <p className="mono selectable path">{path ?? DEFAULT_VAULT_PATH}</p>
        <h3>To restore</h3>
        <p className="secondary">
          Install Wrenfold on the new computer, copy the vault folder back to the path above, and unlock
          with the passphrase. Settings › Backup makes an encrypted copy you can keep off this
          machine.
        </p>
      </section>
      {saved !== null && <Notice tone="success">Saved to {saved}. Print it from there.</Notice>}
      {error && <Notice tone="danger">{error.message}</Notice>}
      <div className="button-row">
        <button type="button" className="btn" disabled={saving} onClick={() => void save()}>
          <SaveIcon size={14} /> Save sheet…
        </button>
        <button type="button" className="btn btn-primary" onClick={() => onContinue(saved !== null)}>
          Continue
        </button>
      </div>
      <p className="muted small">
        Skipping this changes nothing about your vault. Nothing on the sheet is secret, so it is
        safe to keep as a file — but the password line stays blank either way.
      </p>
    </div>
  );
}

function DoneStep({ device, onOpen }: { device: string; onOpen: () => void }) {
  const hints = [
    {
      title: 'Add your first password',
      text: 'Press Ctrl+N, or use the Generator to make a strong one.',
    },
    {
      title: 'Set the auto-lock delay',
      text: `Settings › Security. The default locks after inactivity and whenever ${device} sleeps.`,
    },
    {
      title: 'Make a backup',
      text: 'Settings › Backup writes an encrypted copy you can keep somewhere else. It needs your password to restore.',
    },
  ];
  return (
    <div className="done-step">
      <ul className="hints">
        {hints.map((h) => (
          <li key={h.title}>
            <span className="point-icon" aria-hidden="true">
              <InfoIcon size={14} />
            </span>
            <div>
              <h2>{h.title}</h2>
              <p className="secondary">{h.text}</p>
            </div>
          </li>
        ))}
      </ul>
      <button type="button" className="btn btn-primary btn-wide" onClick={onOpen}>
        Open my vault
      </button>
    </div>
  );
}
