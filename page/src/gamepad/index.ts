export { usePadNavigation, PAD_MODE_CLASS } from './usePadNavigation';
export { pausePadNavigation } from './pause';
