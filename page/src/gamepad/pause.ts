// The page-wide pause count of the gamepad navigation: the loop acts only while it is 0.

let pauses = 0;

export function pausePadNavigation(): () => void {
  pauses += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    pauses -= 1;
  };
}

export function padNavigationPaused(): boolean {
  return pauses > 0;
}
