// What the game tab needs of the selected channel's game: the home panel's record, which carries the
// install state, the repair and the uninstall.
import { useGameLauncherContext, type GameLauncherValue } from '../../launcher/GameLauncherContext';

export type GameTabLauncher = GameLauncherValue;

export function useGameTabLauncher(): GameTabLauncher {
  return useGameLauncherContext();
}
