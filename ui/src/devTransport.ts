// Development transport: the Node dev server relays commands to a real
// wrenfold-bridge over loopback. The token comes from the page the server sent.
import type { Transport, Unlisten } from './bridge';

export function devTransport(token: string): Transport {
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  let source: EventSource | null = null;
  let opened: Promise<void> | null = null;

  const open = (): Promise<void> => {
    if (opened) return opened;
    opened = new Promise<void>((resolve) => {
      source = new EventSource(`/__wf/events?token=${encodeURIComponent(token)}`);
      source.addEventListener('open', () => resolve());
      source.addEventListener('message', (e: MessageEvent<string>) => {
        let msg: { event?: unknown; payload?: unknown };
        try {
          msg = JSON.parse(e.data) as typeof msg;
        } catch {
          return;
        }
        if (typeof msg.event !== 'string') return;
        for (const h of handlers.get(msg.event) ?? []) h(msg.payload);
      });
    });
    return opened;
  };

  return {
    async invoke(cmd, args) {
      let res: Response;
      try {
        res = await fetch('/__wf/invoke', {
          method: 'POST',
          headers: { 'content-type': 'application/json', 'x-wf-token': token },
          body: JSON.stringify({ cmd, args }),
        });
      } catch {
        throw new Error('the development server cannot be reached');
      }
      const reply = (await res.json()) as { ok?: unknown; error?: unknown };
      if ('error' in reply) throw reply.error;
      return reply.ok ?? null;
    },
    async listen(event, handler): Promise<Unlisten> {
      await open();
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(handler);
      return () => {
        set.delete(handler);
      };
    },
  };
}
