// The game's emblem (48 x 48, lossless WebP), drawn by scripts/draw-game-icon.py.
export const GAME_ICON =
  'data:image/webp;base64,UklGRogAAABXRUJQVlA4THwAAAAvL8ALECegqG0bqFzu1/gzGxXCbKN9RzCD84c7AMJsowkNZEJHf4/5D4D/s2w6B6wiyWqEhWQgKTgUQI1/U2S49BnR/wkQ+8fJQng39XovsvOe5GCfdU31L2XCNIbqCUyfczUJuHIsQZgjgUkJQl8nMClPc/OqjxYni/0B';
