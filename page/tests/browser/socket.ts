// Answers chosen commands on the page's socket in place of the bridge; every other call goes on to the
// real bridge, and the test can push event frames to the page.
import type { Page, WebSocketRoute } from '@playwright/test';

export type Reply = { value: unknown } | { error: unknown };
export type Answer = (args: Record<string, unknown>) => Reply | Promise<Reply> | undefined;

// Answers the named commands on the page's socket; the rest reach the bridge.
export async function answerOnSocket(page: Page, answers: Record<string, Answer>) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  let route: WebSocketRoute | null = null;
  await page.routeWebSocket(/\/ipc/, (ws) => {
    route = ws;
    const server = ws.connectToServer();
    ws.onMessage(async (message) => {
      const frame = JSON.parse(String(message)) as { id: number; cmd: string; args: Record<string, unknown> };
      calls.push({ cmd: frame.cmd, args: frame.args });
      const answer = answers[frame.cmd];
      const reply = answer ? await answer(frame.args) : undefined;
      if (!reply) return server.send(message);
      ws.send(
        JSON.stringify(
          'value' in reply
            ? { id: frame.id, ok: true, value: reply.value }
            : { id: frame.id, ok: false, error: reply.error },
        ),
      );
    });
    server.onMessage((message) => ws.send(message));
  });
  return {
    calls,
    emit: (event: string, payload: unknown) => route!.send(JSON.stringify({ event, payload })),
  };
}
