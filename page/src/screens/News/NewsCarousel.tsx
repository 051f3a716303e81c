// TODO: the news carousel (banners, changelogs, news, events). Its place on the stage for now.
export function NewsCarousel({ isOnline }: { isOnline: boolean }) {
  return <aside className="news-carousel" data-placeholder="news" data-online={isOnline} />;
}
