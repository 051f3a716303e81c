// TODO: the home panel (art, status, main action, progress). Its place on the stage for now.
import backgroundUrl from '../../assets/background.webp';
import { GameLogo } from '../../ui/GameLogo';

export function HomePanel() {
  return (
    <section className="game-panel" data-placeholder="home">
      <div className="game-art" style={{ backgroundImage: `url(${backgroundUrl})` }}>
        <GameLogo className="game-logo" role="img" aria-label="Quillomarch" />
      </div>
    </section>
  );
}
