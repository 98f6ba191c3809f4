import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke, listen, type Result } from './bridge';
import { TitleStrip } from './components/TitleStrip';
import { ToastProvider } from './components/Toasts';
import { currentDevice } from './format';
import { LockScreen } from './screens/LockScreen';
import { loadOnboarding, loadVaultView } from './screens/load';
import type { VaultStatus } from './types';

export const STATUS_POLL_MS = 5000;
export const ACTIVITY_GAP_MS = 15_000;
const NARROW_QUERY = '(max-width: 720px)';

function isStatus(v: unknown): v is VaultStatus {
  return (
    typeof v === 'object' &&
    v !== null &&
    typeof (v as VaultStatus).exists === 'boolean' &&
    typeof (v as VaultStatus).unlocked === 'boolean'
  );
}

function useNarrow(): boolean {
  const [narrow, setNarrow] = useState(() => window.matchMedia(NARROW_QUERY).matches);
  useEffect(() => {
    const mq = window.matchMedia(NARROW_QUERY);
    const onChange = () => setNarrow(mq.matches);
    mq.addEventListener('change', onChange);
    onChange();
    return () => mq.removeEventListener('change', onChange);
  }, []);
  return narrow;
}

const VaultView = lazy(() => loadVaultView().then((m) => ({ default: m.VaultView })));
const Onboarding = lazy(() => loadOnboarding().then((m) => ({ default: m.Onboarding })));

export function App({ firstStatus }: { firstStatus?: Promise<Result<VaultStatus>> }) {
  const [status, setStatus] = useState<VaultStatus | null>(null);
  const [reason, setReason] = useState<string | null>(null);
  const [onboarding, setOnboarding] = useState(false);
  const [generation, setGeneration] = useState(0);
  const narrow = useNarrow();
  const device = useMemo(currentDevice, []);

  // Answers can overtake each other; only the newest request's answer counts.
  const asked = useRef(0);
  const applied = useRef(0);
  const early = useRef(firstStatus);
  const refresh = useCallback(() => {
    const n = ++asked.current;
    const answer = early.current ?? invoke('vault_status');
    early.current = undefined;
    void answer.then((r) => {
      if (!r.ok || !isStatus(r.value) || n < applied.current) return;
      applied.current = n;
      const s = r.value;
      if (!s.exists) setOnboarding(true);
      setStatus(s);
    });
  }, []);

  useEffect(() => {
    refresh();
    const t = setInterval(refresh, STATUS_POLL_MS);
    return () => clearInterval(t);
  }, [refresh]);

  useEffect(() => {
    const offLocked = listen('vault:locked', (payload) => {
      setReason(typeof payload === 'string' ? payload : null);
      setOnboarding(false);
      setGeneration((g) => g + 1);
      refresh();
    });
    const offUnlocked = listen('vault:unlocked', () => {
      setReason(null);
      refresh();
    });
    return () => {
      offLocked();
      offUnlocked();
    };
  }, [refresh]);

  // Activity feeds the core's inactivity timer, at most once per 15 s.
  const unlocked = status?.unlocked === true;
  const lastActivity = useRef<number | null>(null);
  useEffect(() => {
    if (!unlocked) return;
    const onActivity = () => {
      const now = Date.now();
      if (lastActivity.current !== null && now - lastActivity.current < ACTIVITY_GAP_MS) return;
      lastActivity.current = now;
      void invoke('vault_activity');
    };
    const opts = { capture: true, passive: true };
    window.addEventListener('pointerdown', onActivity, opts);
    window.addEventListener('keydown', onActivity, opts);
    window.addEventListener('wheel', onActivity, opts);
    return () => {
      window.removeEventListener('pointerdown', onActivity, opts);
      window.removeEventListener('keydown', onActivity, opts);
      window.removeEventListener('wheel', onActivity, opts);
    };
  }, [unlocked]);

  let screen: React.ReactNode;
  if (status === null) {
    screen = <TitleStrip />;
  } else if (!status.exists || onboarding) {
    screen = (
      <Onboarding
        device={device}
        narrow={narrow}
        onFinish={() => {
          setOnboarding(false);
          refresh();
        }}
      />
    );
  } else if (status.unlocked) {
    screen = <VaultView key={generation} narrow={narrow} onLocked={refresh} />;
  } else {
    screen = (
      <LockScreen
        key={generation}
        status={status}
        reason={reason}
        device={device}
        onUnlocked={refresh}
      />
    );
  }

  return (
    <ToastProvider visible={status !== null}>
      <div className={narrow ? 'app narrow' : 'app wide'}>
        <Suspense fallback={<TitleStrip />}>{screen}</Suspense>
      </div>
    </ToastProvider>
  );
}
