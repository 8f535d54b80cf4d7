// Today's calendar date ("2026-12-15") for a screen that stays open: it moves
// on at midnight in the organisation's calendar. The timer looks again at least once a minute, so a
// machine that slept past midnight catches up soon after it wakes.
import { useEffect, useState } from 'react';
import { addDays, dayKey, startOfDay } from '../lib/calendar';

const LOOK_AGAIN_MS = 60_000;

export function useToday(): string {
  const [today, setToday] = useState(() => dayKey(new Date()));
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout>;
    const arm = () => {
      const now = new Date();
      setToday(dayKey(now));
      const untilMidnight = addDays(startOfDay(now), 1).getTime() - now.getTime();
      timer = setTimeout(arm, Math.min(untilMidnight + 1, LOOK_AGAIN_MS));
    };
    arm();
    return () => clearTimeout(timer);
  }, []);
  return today;
}
