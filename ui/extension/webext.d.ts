// The few WebExtension APIs the extension uses, as both Chromium and Firefox
// provide them (promise-returning).

interface WebExtPort {
  // Firefox: why the port closed (Chromium sets runtime.lastError instead).
  error?: { message?: string } | null;
  postMessage(message: unknown): void;
  disconnect(): void;
  onMessage: { addListener(cb: (message: unknown) => void): void };
  onDisconnect: { addListener(cb: () => void): void };
}

interface WebExtSender {
  id?: string;
  url?: string;
  frameId?: number;
  tab?: { id?: number; url?: string };
}

interface WebExtApi {
  runtime: {
    id: string;
    getURL(path: string): string;
    lastError?: { message?: string };
    connectNative(application: string): WebExtPort;
    sendMessage(message: unknown): Promise<unknown>;
    onInstalled: { addListener(cb: () => void): void };
    onMessage: {
      addListener(
        cb: (message: unknown, sender: WebExtSender, respond: (answer: unknown) => void) => boolean | undefined,
      ): void;
    };
  };
  storage: {
    local: {
      get(keys: string[]): Promise<Record<string, unknown>>;
      set(items: Record<string, unknown>): Promise<void>;
      remove(keys: string[]): Promise<void>;
    };
  };
  tabs: { onRemoved: { addListener(cb: (tabId: number) => void): void } };
}

declare const chrome: WebExtApi;
declare const browser: WebExtApi | undefined;
